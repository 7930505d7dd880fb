/*
 * Signs the user in and out of the Control Plane and shows the current identity. Login asks the
 * server for its mode and gets a session token either by WorkOS device authorization or from the
 * cookie of the development login. Both ways meet in completeLogin, which stores the token, reads
 * the session back with it and fills in the CLI context. Identity and logout requests use the
 * stored credential or a token given by flag. Login and whoami print session data only after
 * credential members are removed or left out.
 */
#include "commands/auth.h"

#include <istream>
#include <ostream>

#include "controlplane/client.h"
#include "controlplane/transport.h"
#include "json/members.h"
#include "output/terminal.h"
#include "output/write.h"
#include "signin/workos_device.h"
#include "store/settings.h"
#include "util/process.h"
#include "util/text.h"

namespace zelk::commands {
using namespace signin;

namespace {

// The development login delivers its token in this cookie, not in the response body.
constexpr const char* kSessionCookieName = "zelk_session";
// Used when the server's configuration has no login_url or a blank one.
constexpr const char* kDefaultLoginPath = "/api/auth/login";
// The development login request has no time limit of its own; this bound only keeps the
// deadline arithmetic finite.
constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::hours(24);

Result<std::string> loginLocal(Context& ctx, const std::string& baseURL, const std::string& loginPath);
// Declared early because completeLogin calls it, while its definition comes after
// absoluteControlPlaneURL, which lies outside the unnamed namespace.
void completeCLIContextAfterLogin(Context& ctx, controlplane::CLIHTTPClient& client, Json& session);

// A session object may echo the credential it was fetched with; such members are never printed.
void removeCredentialMembers(Json& session) {
    // Works on the top-level members; a key that is absent is simply skipped.
    for (const char* key : {"session_token", "access_token", "refresh_token", "api_key"}) session.erase(key);
}

// The value of the first cookie named `name` with a non-empty value among Set-Cookie headers.
std::string cookieFromSetCookieHeaders(const controlplane::HeaderList& headers, std::string_view name) {
    for (const auto& [header, line] : headers) {
        // Header names are compared without regard to case, but the cookie name below must match
        // exactly.
        if (!text::equalFold(header, "Set-Cookie")) continue;
        // Drops attributes after the first semicolon. For `zelk_session="abc"; Path=/` this leaves
        // `zelk_session="abc"`, and the steps below reduce it to abc.
        const std::string pair = text::trim(line.substr(0, line.find(';')));
        const auto eq = pair.find('=');
        if (eq == std::string::npos || text::trim(pair.substr(0, eq)) != name) continue;
        // Splits at the first equals sign only, so a value such as `b==` stays whole.
        std::string value = text::trim(pair.substr(eq + 1));
        // The length test keeps a single quote character from counting as both opening and closing
        // quote, which would make the length negative.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // An empty value does not end the search, so a later header with the same cookie name can
        // still supply the token.
        if (!value.empty()) return value;
    }
    return {};
}

// Everything after a token was obtained: context, stored token, session, default Team, output.
Status completeLogin(Context& ctx, controlplane::CLIHTTPClient& client, const std::string& token, bool workOS) {
    if (auto st = store::ensureCLIContextForServer(client.settings, client.baseURL); !st) return st;
    // Happens before the session request, so if that request fails, login reports an error while
    // the token is already stored.
    if (auto st = store::saveCLISessionToken(client.settings, client.baseURL, token); !st) return st;
    // runLogin created the client without asking for a credential, so the new token has to be set
    // before the next request.
    client.sessionToken = token;
    auto session = client.get("/api/auth/session");
    if (!session) return session.error();
    Json result = std::move(session).value();
    // Runs before the members below are added, so they are not affected by it.
    removeCredentialMembers(result);
    result["status"] = "ok";
    if (workOS) result["credential_type"] = "session";
    // Reports the path of the secrets file, not the token in it.
    result["stored_in"] = client.settings.secretsPath;
    // Needs the fetched session, since it reads the user from it and adds the Team members that
    // are printed next.
    completeCLIContextAfterLogin(ctx, client, result);
    return output::writeJSON(ctx, result);
}

// Runs the device flow: request a code, show it, wait for confirmation, then exchange the WorkOS
// token for a ZELK session. The client id and both URLs come from the server's configuration.
Status loginWorkOSDevice(Context& ctx, controlplane::CLIHTTPClient& client, const Json& config, bool open) {
    const std::string clientID = text::trim(stringMember(config, "client_id"));
    const std::string authorizationURL = text::trim(stringMember(config, "device_authorization_url"));
    const std::string tokenURL = text::trim(stringMember(config, "device_token_url"));
    // One missing value is enough to stop, before the identity provider is contacted.
    if (clientID.empty() || authorizationURL.empty() || tokenURL.empty()) {
        return Error("WorkOS CLI login is not configured on the ZELK server");
    }
    const auto post = workOSFormPoster(ctx);
    auto auth = requestWorkOSDeviceAuthorization(post, authorizationURL, clientID);
    if (!auth) return auth.error();

    // The complete URI is preferred because it already includes the user code, as RFC 8628 defines
    // it.
    const std::string url = text::firstNonBlank({auth->verificationURIComplete, auth->verificationURI});
    // Both come from the identity provider: shown with control characters made visible, so
    // the answer can neither draw on the terminal nor add lines of its own.
    *ctx.err << "Open " << output::terminalSafe(url, false)
             << "\nConfirm code: " << output::terminalSafe(auth->userCode, false) << "\n";
    if (open) {
        // A browser that does not open is only a notice, since the URL and code are already on the
        // screen.
        if (auto st = process::openBrowser(url); !st) {
            *ctx.err << "Could not open a browser automatically: " << output::terminalSafe(st.error().message(), false)
                     << "\n";
        }
    }
    // Polling waits for the user, so the instructions must be visible before it starts.
    ctx.err->flush();

    auto token = pollWorkOSDeviceToken(post, tokenURL, clientID, ctx.now, ctx.sleep, *auth);
    if (!token) return token.error();

    // The WorkOS access token is used for this one exchange; only the ZELK session token goes on
    // to completeLogin and into storage.
    auto exchanged = client.post("/api/auth/cli/session", Json{{"access_token", token->accessToken}});
    if (!exchanged) return exchanged.error().wrap("exchange WorkOS identity for ZELK CLI session");
    const std::string sessionToken = text::trim(stringMember(*exchanged, "session_token"));
    if (sessionToken.empty()) return Error("ZELK CLI session exchange did not return a session token");
    return completeLogin(ctx, client, sessionToken, true);
}

// A client with the explicit token when one is given, else with the resolved credential.
Result<controlplane::CLIHTTPClient> clientForExplicitToken(Context& ctx, const std::string& explicitToken) {
    const std::string token = text::trim(explicitToken);
    // The last argument is true only without an explicit token. A flag value of only whitespace is
    // trimmed to nothing and counts as not given.
    auto client = controlplane::newCLIHTTPClientForTeamAuth(ctx, "", token.empty());
    if (client && !token.empty()) client->sessionToken = token;
    return client;
}

// Reads the number of a Team from standard input; 0 when nothing usable was typed.
size_t promptTeamChoice(Context& ctx, const std::vector<Json>& candidates) {
    *ctx.err << "Select a default Team for this context:\n";
    // Numbers start at 1, so that 0 is free to mean no choice.
    for (size_t i = 0; i < candidates.size(); ++i) {
        *ctx.err << (i + 1) << ". " << stringMember(candidates[i], "name") << " (" << stringMember(candidates[i], "id")
                 << ")\n";
    }
    *ctx.err << "Team: ";
    ctx.err->flush();
    // Signed, so a typed "-1" is read as negative and refused below instead of wrapping to a large
    // number.
    long long choice = 0;
    // A missing stream, end of input and text that is not a number all count as no choice.
    if (ctx.in == nullptr || !(*ctx.in >> choice)) return 0;
    // The lower bound is tested before the cast. With three Teams, 1 to 3 are returned and 0, -1
    // or 4 give 0.
    return choice >= 1 && static_cast<size_t>(choice) <= candidates.size() ? static_cast<size_t>(choice) : 0;
}

// Keeps the server's order. A Team without a membership status counts as active; one with any
// status other than "active" is dropped.
std::vector<Json> activeTeams(const Json& teams) {
    std::vector<Json> out;
    auto items = teams.find("items");
    if (items == teams.end() || !items->is_array()) return out;
    for (const auto& item : *items) {
        if (!item.is_object()) continue;
        const std::string status = text::trim(stringMember(item, "membership_status"));
        if (status.empty() || status == "active") out.push_back(item);
    }
    return out;
}

}  // namespace

// A complete URL is returned unchanged. Otherwise trailing slashes of the base are removed and one
// is added if the path lacks it, so "base/" and "x" give "base/x".
std::string absoluteControlPlaneURL(const std::string& baseURL, const std::string& path) {
    if (text::startsWith(path, "http://") || text::startsWith(path, "https://")) return path;
    std::string base = text::trimRight(baseURL, "/");
    return base + (text::startsWith(path, "/") ? "" : "/") + path;
}

namespace {

// Fetches the CLI session token from the development login URL (its `zelk_session` cookie).
Result<std::string> loginLocal(Context& ctx, const std::string& baseURL, const std::string& loginPath) {
    controlplane::HTTPRequest request;
    request.url = absoluteControlPlaneURL(baseURL, loginPath + "?return_to=/console");
    request.headers.clear();
    // The cookie is read from the login response itself, so the redirect that may come with it
    // must not replace that response.
    request.followRedirects = false;
    request.timeout = kNoTimeLimit;
    auto response = controlplane::sendHTTP(ctx, request);
    if (!response) return response.error();
    std::string token = cookieFromSetCookieHeaders(response->headers, kSessionCookieName);
    if (token.empty()) return Error("login did not return an ZELK session cookie");
    return token;
}

// Records the signed-in user on the context's account and picks a default Team when it can.
// Never fails: a problem only skips the remaining steps.
void completeCLIContextAfterLogin(Context& ctx, controlplane::CLIHTTPClient& client, Json& session) {
    if (!client.settings.config) return;
    // Edits a copy; changes to account and Team reach the disk together in the one write at the
    // end.
    store::CLIConfigFileData config = *client.settings.config;
    const std::string name = client.settings.contextName;
    auto contextIt = config.contexts.find(name);
    if (contextIt == config.contexts.end()) return;
    auto& context = contextIt->second;

    if (!text::trim(context.account).empty()) {
        // The contains test matters: indexing a mutable session by a missing key would insert a
        // null "user", which would then be printed.
        const Json user = session.contains("user") ? session["user"] : Json();
        // Creates the account entry if the configuration has none under that name yet.
        auto& account = config.accounts[context.account];
        account.userID = text::firstNonBlank(
            {stringMember(session, "user_id"), stringMember(session, "id"), stringMember(user, "id")});
        account.email = text::firstNonBlank({stringMember(session, "email"), stringMember(user, "email")});
    }

    // If the Team request fails, selection is skipped, but the account details set above are still
    // written.
    if (auto teams = client.get("/api/teams")) {
        const auto candidates = activeTeams(*teams);
        size_t choice = 0;
        // A single active Team is taken without asking. With several, a question is asked only
        // when standard input is a character device, so a script is not left waiting.
        if (candidates.size() == 1) {
            choice = 1;
        } else if (candidates.size() > 1 && ctx.stdinIsCharDevice) {
            choice = promptTeamChoice(ctx, candidates);
        }
        if (choice > 0) {
            const auto& team = candidates[choice - 1];
            context.teamID = text::trim(stringMember(team, "id"));
            context.teamName = text::trim(stringMember(team, "name"));
            session["context"] = name;
            session["team_id"] = context.teamID;
            session["team_name"] = context.teamName;
        } else if (candidates.size() > 1) {
            // Several Teams but no usable choice: the context keeps its earlier Team, and the
            // output names the command to run next. With no Teams at all, nothing is added.
            session["context"] = name;
            session["team_selection_required"] = true;
            session["next_command"] = "zelk team use <team-id>";
        }
    }
    (void)store::writeCLIConfig(client.settings, std::move(config));
}

}  // namespace

// Builds the summary from a fixed list of members, so a new member in the server's answer stays
// out until it is added here.
Json humanAuthSessionSummary(const Json& session) {
    Json summary = Json::object();
    if (auto user = session.find("user"); user != session.end() && user->is_object()) {
        // Each pair gives the output key, then the key within the user object; the user's "id" is
        // shown as "user_id".
        const std::pair<const char*, const char*> fields[] = {{"user_id", "id"},
                                                              {"email", "email"},
                                                              {"display_name", "display_name"},
                                                              {"avatar_url", "avatar_url"},
                                                              {"auth_provider", "auth_provider"}};
        for (const auto& [key, source] : fields) {
            const std::string value = stringMember(*user, source);
            if (!text::trim(value).empty()) summary[key] = value;
        }
    }
    // Copied with their original type and value, unlike the user fields above, which are text and
    // left out when blank.
    for (const char* key : {"credential_type", "api_key_id", "expires_at", "csrf_header"}) {
        if (auto it = session.find(key); it != session.end()) summary[key] = *it;
    }
    return summary;
}

namespace {

struct LoginOptions {
    bool open = false;
};

// whoami and logout: the session to use instead of the stored one.
struct SessionOptions {
    // Blank means that the stored credential is used.
    std::string sessionToken;
};

// Picks the flow by the mode the server reports. An unknown mode is an error that quotes the
// value, so a new server mode needs a branch here.
Status runLogin(Context& ctx, const LoginOptions& opts, const cli::Args&) {
    auto client = controlplane::newCLIHTTPClientForTeamAuth(ctx, "", false);
    if (!client) return client.error();
    auto config = client->get("/api/auth/config");
    if (!config) return config.error();
    const std::string mode = stringMember(*config, "mode");
    if (mode == "workos") return loginWorkOSDevice(ctx, *client, *config, opts.open);
    if (mode != "local") return Error("unsupported ZELK authentication mode " + text::quote(mode));

    std::string loginPath = text::trim(stringMember(*config, "login_url"));
    if (loginPath.empty()) loginPath = kDefaultLoginPath;
    auto token = loginLocal(ctx, client->baseURL, loginPath);
    if (!token) return token.error();
    return completeLogin(ctx, *client, *token, false);
}

// JSON output gives the whole session without its credential members; other output gives the short
// summary.
Status runWhoami(Context& ctx, const SessionOptions& opts, const cli::Args&) {
    auto client = clientForExplicitToken(ctx, opts.sessionToken);
    if (!client) return client.error();
    auto session = client->get("/api/auth/session");
    if (!session) return session.error();
    if (output::cliOutputJSON(ctx)) {
        removeCredentialMembers(*session);
        return output::writeJSON(ctx, *session);
    }
    return output::writeJSON(ctx, humanAuthSessionSummary(*session));
}

Status runLogout(Context& ctx, const SessionOptions& opts, const cli::Args&) {
    auto client = clientForExplicitToken(ctx, opts.sessionToken);
    if (!client) return client.error();
    // The server is asked first. If this fails, the command returns and the stored token stays in
    // place.
    auto response = client->post("/api/auth/logout", Json::object());
    if (!response) return response.error();
    // With an explicit token the stored one is kept, as the two may belong to different sessions.
    if (text::trim(opts.sessionToken).empty()) (void)store::deleteCLISessionToken(client->settings, client->baseURL);
    return output::writeJSON(ctx, *response);
}

}  // namespace

std::unique_ptr<cli::Command> newLoginCommand() {
    auto cmd = cli::newCommand("login", "Start the ZELK login flow", cli::noArgs());
    cmd->longText =
        "Start the ZELK login flow for the configured Control Plane. WorkOS mode uses browser-confirmed Device "
        "Authorization and stores only the resulting ZELK CLI session.";
    auto& opts = cli::bindOptions(*cmd, runLogin);
    // Read only by the device flow; the development login does not open a browser.
    cmd->flags().addBool(&opts.open, "open", 0, false, "also try to open the login URL in the default browser");
    return cmd;
}

std::unique_ptr<cli::Command> newWhoamiCommand() {
    auto cmd = cli::newCommand("whoami", "Show the current ZELK identity", cli::noArgs());
    cmd->longText =
        "Show the authenticated ZELK identity for the configured Control Plane without printing stored credentials.";
    auto& opts = cli::bindOptions(*cmd, runWhoami);
    // The flag writes into the bound options, where clientForExplicitToken trims it.
    cmd->flags().addString(&opts.sessionToken, "session-token", 0, "", "explicit bearer token");
    return cmd;
}

std::unique_ptr<cli::Command> newLogoutCommand() {
    auto cmd = cli::newCommand("logout", "Remove the current ZELK CLI credential", cli::noArgs());
    cmd->longText =
        "Remove the current locally stored ZELK CLI credential. Legacy ZELK sessions are also revoked on the "
        "configured Control Plane when one is used.";
    auto& opts = cli::bindOptions(*cmd, runLogout);
    cmd->flags().addString(&opts.sessionToken, "session-token", 0, "", "explicit bearer token");
    return cmd;
}

}  // namespace zelk::commands
