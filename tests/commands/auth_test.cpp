/*
 * Exercises login, whoami and logout against a fake server that plays both the Control Plane and
 * the identity provider. A login fetches the auth configuration, obtains a session through the
 * WorkOS device flow or a local cookie, reads the session and the teams, and then stores the
 * result. The token goes to secrets.json and the account and context to config.json, linked by the
 * reference account:default. The Whoami and Logout fixtures build on Login, which starts without a
 * session token, and the logout tests first sign in to have something stored. Two helper functions
 * are also tested directly, without a server.
 */
#include "commands/auth.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/command_test.h"
#include "support/fake_idp.h"

using namespace zelk;
using namespace zelk::testing;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The value is distinctive, so finding it anywhere in printed output proves a leak.
constexpr const char* kSessionToken = "zelk-cli-session-secret";

// Holds members that a summary must leave out, namely the token and internal_note, next to those
// it shows, so the tests can tell the two output modes apart.
json sessionBody() {
    return {{"user", {{"id", "usr_1"}, {"email", "ada@example.com"}, {"display_name", "Ada"}}},
            {"session_token", kSessionToken},
            {"credential_type", "session"},
            {"expires_at", "2026-02-01T00:00:00Z"},
            {"csrf_header", "X-CSRF"},
            {"internal_note", "not shown"}};
}

// Assigning the vector keeps items a JSON array even when there are no teams, as in teams({}).
json teams(const std::vector<json>& items) {
    json out = json::object();
    out["items"] = items;
    return out;
}
// The status decides whether a login may pick the team: removed rules it out, while a blank status
// counts as active in the local mode test.
json team(const std::string& id, const std::string& name, const std::string& status = "active") {
    return {{"id", id}, {"name", name}, {"membership_status", status}};
}

// A user who has not signed in yet: the fake Control Plane, no credential of any kind.
struct Login : CommandTest {
    // The base fixture's environment holds a session token, which would otherwise stand in for the
    // missing login. GoogleTest builds a new fixture for each test, so a test that sets the
    // variable again affects no other.
    Login() { runner.env.erase("ZELK_SESSION_TOKEN"); }

    std::filesystem::path configPath() const { return runner.home() / "config.json"; }
    std::filesystem::path secretPath() const { return runner.home() / "secrets.json"; }

    // No secret of the sign-in may appear on either stream.
    void expectNoSecrets(const RunResult& r) {
        // The user code is left out of this list because the user has to see it in order to
        // confirm the sign-in.
        for (const char* secret : {kSessionToken, kIdpDeviceCode, kIdpAccessToken, "idp-refresh-token-secret"}) {
            EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
            EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
        }
    }
};

}  // namespace

TEST_F(Login, WorkOSDeviceSignInStoresTheSessionAndPicksTheOnlyActiveTeam) {
    // The three token answers are served one per poll. Of the two teams one is removed, which
    // leaves a single active team to be chosen without asking, and the spaces around its name are
    // trimmed.
    programWorkOSSignIn(
        server, {idp::tokenError("authorization_pending"), idp::tokenError("slow_down"), idp::tokens()}, kSessionToken,
        sessionBody(),
        teams({team("team_000000000000000x", "Old", "removed"), team("team_0000000000000001", " Acme ")}));

    auto r = runner.run({"login", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The prompt goes to standard error, which keeps standard output parseable as JSON.
    EXPECT_EQ(r.err, "Open https://idp.example/activate?user_code=WDJB-MJHT\nConfirm code: WDJB-MJHT\n");
    expectNoSecrets(r);

    const json printed = json::parse(r.out);
    EXPECT_EQ(printed["status"], "ok");
    EXPECT_EQ(printed["credential_type"], "session");
    EXPECT_EQ(printed["stored_in"], secretPath().string());
    EXPECT_EQ(printed["context"], "default");
    EXPECT_EQ(printed["team_id"], "team_0000000000000001");
    EXPECT_EQ(printed["team_name"], "Acme");

    // Polls one interval (5s) after the authorization; slow_down adds 5s.
    const std::vector<std::chrono::nanoseconds> expectedSleeps{5s, 5s, 10s};
    EXPECT_EQ(runner.sleeps, expectedSleeps);

    // The device request is form encoded and carries no Authorization header, since the user has
    // no credential at this point.
    auto deviceRequest = server.requests("POST", kIdpDevicePath).at(0);
    EXPECT_EQ(deviceRequest.body, std::string("client_id=") + kIdpClientID);
    EXPECT_EQ(deviceRequest.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(deviceRequest.hasHeader("Authorization"));
    EXPECT_EQ(server.requests("POST", kIdpTokenPath).at(0).body,
              std::string("client_id=") + kIdpClientID + "&device_code=" + kIdpDeviceCode +
                  "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
    EXPECT_FALSE(server.requests("GET", "/api/auth/config").at(0).hasHeader("Authorization"));
    // The provider's access token is used once, to obtain a ZELK session. From then on the session
    // token is the bearer credential, as the next check shows.
    EXPECT_EQ(server.requests("POST", "/api/auth/cli/session").at(0).bodyJSON(),
              json({{"access_token", kIdpAccessToken}}));
    EXPECT_EQ(server.requests("GET", "/api/auth/session").at(0).header("Authorization"),
              std::string("Bearer ") + kSessionToken);

    const json secrets = readJSONFile(secretPath());
    // Comparing the whole file shows that the session token is the one secret stored; a saved
    // access or refresh token would make the comparison fail.
    EXPECT_EQ(secrets, json({{"sessions", {{"account:default", kSessionToken}}}}));
    const json config = readJSONFile(configPath());
    EXPECT_EQ(config["servers"]["default"]["url"], server.url());
    // credential_ref repeats the key under sessions in the secret file. The config thus names the
    // credential without containing it, and a change to one file's key has to be made in the other
    // too.
    EXPECT_EQ(config["accounts"]["default"], json({{"server", "default"},
                                                   {"credential_ref", "account:default"},
                                                   {"user_id", "usr_1"},
                                                   {"email", "ada@example.com"}}));
    EXPECT_EQ(config["contexts"]["default"]["team_id"], "team_0000000000000001");
    EXPECT_EQ(config["contexts"]["default"]["team_name"], "Acme");
    // The mask with perms::all leaves the permission bits, which must be read and write for the
    // owner alone.
    EXPECT_EQ(std::filesystem::status(secretPath()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(Login, WorkOSFailuresEndTheFlowWithoutStoringAnything) {
    struct Case {
        const char* name;
        std::vector<FakeResponse> tokenAnswers;
        std::string message;
    };
    // An empty message marks the case that must succeed: three 503 answers in a row are treated as
    // temporary and polling goes on until the tokens arrive. An OAuth error such as access_denied
    // ends the flow at once.
    const std::vector<Case> cases = {
        {"denied",
         {idp::tokenError("authorization_pending"), idp::tokenError("access_denied")},
         "WorkOS device authorization was denied"},
        {"expired", {idp::tokenError("expired_token")}, "WorkOS device authorization expired; run `zelk login` again"},
        {"bad request", {idp::tokenError("invalid_request")}, "WorkOS device token request failed: invalid_request"},
        {"unavailable then ok",
         {FakeResponse::text(503, "busy"), FakeResponse::text(503, "busy"), FakeResponse::text(503, "busy"),
          idp::tokens()},
         ""},
    };
    for (const auto& c : cases) {
        // Each case gets a runner with its own home, so files stored by one case cannot affect the
        // checks for missing files in another. The new runner has to be pointed at the server by
        // hand.
        CommandRunner fresh;
        fresh.env["ZELK_API_BASE"] = server.url();
        programWorkOSSignIn(server, c.tokenAnswers, kSessionToken, sessionBody(), teams({}));
        auto r = fresh.run({"login"});
        if (c.message.empty()) {
            EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << c.name;
        // Compares just the end, because the address and the code were already written to standard
        // error before the polling failed.
        EXPECT_TRUE(r.err.ends_with(c.message + "\n")) << c.name << ": " << r.err;
        // Both files have to be absent: an account in the config without its token would point to
        // a credential that does not exist.
        EXPECT_FALSE(std::filesystem::exists(fresh.home() / "secrets.json")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(fresh.home() / "config.json")) << c.name;
    }
}

// The verification address and code come from the identity provider: no control character of
// theirs reaches the terminal, and they cannot add lines of their own.
TEST_F(Login, IdentityProviderTextIsShownTerminalSafe) {
    // Programs a complete sign-in first; the device answer is then replaced below with one that
    // contains control characters.
    programWorkOSSignIn(server, {idp::tokens()}, kSessionToken, sessionBody(), teams({}));
    json authorization = json::parse(idp::deviceAuthorization().body);
    // ESC ] 0 ; up to the BEL byte is the terminal sequence that sets a window title. Printed raw,
    // it would change the user's terminal instead of showing up as text.
    authorization["verification_uri_complete"] = "https://idp.example/a\x1b]0;owned\x07";
    // The bytes c2 9b are the UTF-8 form of U+009B, a control character that terminals may read as
    // the start of a command. The literal is split before 2J because a hex escape takes all the
    // hex digits that follow, so \x9b2 would be read as one escape.
    authorization["user_code"] =
        "WDJB\nMJHT\xc2\x9b"
        "2J";
    server.on("POST", kIdpDevicePath, FakeResponse::jsonValue(200, authorization));
    auto r = runner.run({"login", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "Open https://idp.example/a\\x1b]0;owned\\x07\nConfirm code: WDJB\\x0aMJHT\\u009b2J\n");
}

// A sign-in address that is not a web address is shown but never handed to the system opener,
// and the sign-in goes on.
TEST_F(Login, OpenRefusesAnAddressThatIsNotAWebAddress) {
    programWorkOSSignIn(server, {idp::tokens()}, kSessionToken, sessionBody(), teams({}));
    json authorization = json::parse(idp::deviceAuthorization().body);
    // A file address would make a system opener act on a local path, so nothing but http and https
    // may be handed over.
    authorization["verification_uri_complete"] = "file:///etc/passwd";
    server.on("POST", kIdpDevicePath, FakeResponse::jsonValue(200, authorization));
    auto r = runner.run({"login", "--open", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The refusal is one more line on standard error and does not change the exit code, since the
    // user can still open an address by hand.
    EXPECT_EQ(r.err, "Open file:///etc/passwd\nConfirm code: " + std::string(kIdpUserCode) +
                         "\nCould not open a browser automatically: not an http or https address\n");
}

TEST_F(Login, WorkOSPendingUntilExpiry) {
    // The flow ends before the session exchange: only the configuration and the two WorkOS
    // endpoints answer.
    server.on("GET", "/api/auth/config", FakeResponse::jsonValue(200, workOSAuthConfig(server)));
    // With a lifetime of 12 seconds and an interval of 5, polls fall at 5 and 10 seconds. The next
    // would come at 15, after the expiry, so the flow ends with two token requests.
    server.on("POST", kIdpDevicePath, idp::deviceAuthorization(/*expiresIn=*/12, /*interval=*/5));
    // A single programmed answer is repeated for every poll, so the authorization stays pending
    // until the time runs out.
    server.on("POST", kIdpTokenPath, idp::tokenError("authorization_pending"));
    auto r = runner.run({"login"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.ends_with("WorkOS device authorization expired; run `zelk login` again\n")) << r.err;
    EXPECT_EQ(server.requests("POST", kIdpTokenPath).size(), 2u);
}

TEST_F(Login, ConfigurationProblems) {
    struct Case {
        json config;
        std::vector<FakeResponse> deviceAnswer;
        std::string message;
    };
    // The cases move forward through the flow: a missing or unknown mode, a blank client_id that
    // counts as missing, a device lifetime of 901 seconds that is not accepted, and an error
    // answer. In the last one the provider's text is shown, but the value after secret= is
    // replaced.
    const std::vector<Case> cases = {
        {json::object(), {}, "unsupported ZELK authentication mode \"\""},
        {{{"mode", "saml"}}, {}, "unsupported ZELK authentication mode \"saml\""},
        {{{"mode", "workos"}, {"client_id", " "}, {"device_authorization_url", "x"}, {"device_token_url", "y"}},
         {},
         "WorkOS CLI login is not configured on the ZELK server"},
        {workOSAuthConfig(server),
         {idp::deviceAuthorization(901, 5)},
         "WorkOS device authorization response is incomplete"},
        {workOSAuthConfig(server),
         {FakeResponse::text(400, "client_id bad; secret=hunter2")},
         "WorkOS device authorization returned 400 Bad Request: client_id bad; secret=[redacted]"},
    };
    for (const auto& c : cases) {
        server.on("GET", "/api/auth/config", FakeResponse::jsonValue(200, c.config));
        // The device answer is set just for the cases that get that far. An empty list means the
        // configuration alone must stop the login.
        if (!c.deviceAnswer.empty()) server.on("POST", kIdpDevicePath, c.deviceAnswer);
        fails({"login"}, c.message);
    }
    // Counted over all cases: none of them went on to ask for a token.
    EXPECT_TRUE(server.requests("POST", kIdpTokenPath).empty());
}

TEST_F(Login, LocalModeTakesTheSessionCookieWithoutFollowingRedirects) {
    server.on("GET", "/api/auth/config", FakeResponse::jsonValue(200, json{{"mode", "local"}}));
    // The session cookie sits on the redirect answer itself. Cookies with another name and a
    // zelk_session with an empty value are passed over, so the third one supplies the token.
    server.on("GET", "/api/auth/login",
              FakeResponse::redirect(302, "/console")
                  .withHeader("Set-Cookie", "other=1; Path=/")
                  .withHeader("Set-Cookie", "zelk_session=; Path=/")
                  .withHeader("Set-Cookie", std::string("zelk_session=") + kSessionToken + "; Path=/; HttpOnly"));
    // A trap for a followed redirect: asked for only when the command goes wrong.
    server.onOptional("GET", "/console", FakeResponse::text(500, "redirect followed"));
    server.on("GET", "/api/auth/session", FakeResponse::jsonValue(200, sessionBody()));
    server.on("GET", "/api/teams",
              FakeResponse::jsonValue(
                  200, teams({team("team_0000000000000001", "A"), team("team_0000000000000002", "B", " ")})));

    auto r = runner.run({"login", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectNoSecrets(r);
    // The return address is added to the login path with its slash left unencoded.
    EXPECT_EQ(server.requests("GET", "/api/auth/login").at(0).path, "/api/auth/login?return_to=/console");
    EXPECT_TRUE(server.requests("GET", "/console").empty());

    // Two active Teams and no terminal: the user is told how to choose.
    const json printed = json::parse(r.out);
    EXPECT_FALSE(printed.contains("credential_type") && printed["credential_type"] != "session");
    EXPECT_EQ(printed["team_selection_required"], true);
    EXPECT_EQ(printed["next_command"], "zelk team use <team-id>");
    EXPECT_EQ(printed["context"], "default");
    EXPECT_FALSE(printed.contains("team_id"));
    // Team choice and sign-in are separate: the context is stored without a team, while the
    // session token is saved all the same.
    EXPECT_FALSE(readJSONFile(configPath())["contexts"]["default"].contains("team_id"));
    EXPECT_EQ(readJSONFile(secretPath())["sessions"]["account:default"], kSessionToken);
}

TEST_F(Login, LocalModeWithoutSessionCookieFails) {
    // The configured login_url has spaces around it and no leading slash. It is trimmed and joined
    // to the server address, which gives the path /dev/login.
    server.on("GET", "/api/auth/config",
              FakeResponse::jsonValue(200, json{{"mode", "local"}, {"login_url", " dev/login "}}));
    // The cookie name has to match exactly: session is not accepted in place of zelk_session, even
    // though the answer is a plain 200.
    server.on("GET", "/dev/login", FakeResponse::text(200, "welcome").withHeader("Set-Cookie", "session=abc"));
    fails({"login"}, "login did not return an ZELK session cookie");
    EXPECT_EQ(server.requests("GET", "/dev/login").at(0).path, "/dev/login?return_to=/console");
    EXPECT_FALSE(std::filesystem::exists(secretPath()));
}

TEST_F(Login, TerminalUserChoosesTheDefaultTeam) {
    server.on("GET", "/api/auth/config", FakeResponse::jsonValue(200, json{{"mode", "local"}}));
    server.on("GET", "/api/auth/login",
              FakeResponse::empty(204).withHeader("Set-Cookie", std::string("zelk_session=") + kSessionToken));
    // This session has user_id and email at the top level and no user object. The stored account
    // must still receive both kinds of value, as the usr_2 check below shows for the id.
    server.on("GET", "/api/auth/session", FakeResponse::jsonValue(200, json{{"user_id", "usr_2"}, {"email", "b@x"}}));
    server.on(
        "GET", "/api/teams",
        FakeResponse::jsonValue(200, teams({team("team_0000000000000001", "A"), team("team_0000000000000002", "B")})));

    // The question is asked when standard input is a terminal. In the earlier local login, with
    // two teams and no terminal, a next command is printed instead.
    runner.stdinIsCharDevice = true;
    runner.input = "2\n";
    auto r = runner.run({"login", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The list and the question go to standard error, so the JSON on standard output stays clean
    // even in an interactive run.
    EXPECT_EQ(
        r.err,
        "Select a default Team for this context:\n1. A (team_0000000000000001)\n2. B (team_0000000000000002)\nTeam: ");
    EXPECT_EQ(json::parse(r.out)["team_id"], "team_0000000000000002");
    const json config = readJSONFile(configPath());
    EXPECT_EQ(config["contexts"]["default"]["team_name"], "B");
    EXPECT_EQ(config["accounts"]["default"]["user_id"], "usr_2");

    // Anything but a listed number chooses nothing.
    runner.input = "7\n";
    r = runner.run({"login", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["team_selection_required"], true);
    // The second login chose no team, yet the context keeps the one from the first. An invalid
    // answer is reported as a choice still to be made and does not clear what is stored.
    EXPECT_EQ(readJSONFile(configPath())["contexts"]["default"]["team_id"], "team_0000000000000002");
}

TEST_F(Login, MalformedSecretFileIsLeftUnchanged) {
    server.on("GET", "/api/auth/config", FakeResponse::jsonValue(200, json{{"mode", "local"}}));
    server.on("GET", "/api/auth/login",
              FakeResponse::empty(204).withHeader("Set-Cookie", std::string("zelk_session=") + kSessionToken));
    // The file is damaged before the login starts, so a careless save would replace it and lose
    // whatever the user had in it.
    zelk::testing::writeFile(secretPath(), "{not json");
    auto r = runner.run({"login"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.starts_with("invalid ZELK CLI session file ")) << r.err;
    EXPECT_EQ(readFile(secretPath()), "{not json");
    // The secret file is read before the new token is tried, so the failure comes before the
    // session request.
    EXPECT_TRUE(server.requests("GET", "/api/auth/session").empty());
}

TEST(LoginURL, AbsoluteControlPlaneURL) {
    struct Case {
        const char* base;
        const char* path;
        const char* url;
    };
    // Exactly one slash joins base and path, whatever number of them either side brings: a base
    // ending in two slashes and a path starting with one still give a single slash. A path that is
    // already an http or https URL replaces the base.
    const Case cases[] = {
        {"https://cp.example", "/api/auth/login", "https://cp.example/api/auth/login"},
        {"https://cp.example/", "api/auth/login", "https://cp.example/api/auth/login"},
        {"https://cp.example//", "/x?return_to=/console", "https://cp.example/x?return_to=/console"},
        {"https://cp.example", "https://login.example/a", "https://login.example/a"},
        {"https://cp.example", "http://login.example/a", "http://login.example/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::absoluteControlPlaneURL(c.base, c.path), c.url) << c.path;
}

TEST(SessionSummary, ShowsOnlyTheSummaryMembers) {
    // Values come from the user object: its id becomes user_id and wins over the top-level one.
    // The blank email and the numeric avatar_url are dropped, as are members outside the summary
    // such as password_hash. A null api_key_id is kept, so null and blank are not treated alike.
    const json session = {{"user",
                           {{"id", "usr_1"},
                            {"email", " "},
                            {"display_name", "Ada"},
                            {"avatar_url", 3},
                            {"auth_provider", "workos"},
                            {"password_hash", "x"}}},
                          {"session_token", "secret"},
                          {"api_key_id", nullptr},
                          {"expires_at", "2026-02-01T00:00:00Z"},
                          {"user_id", "ignored"}};
    EXPECT_EQ(commands::humanAuthSessionSummary(session), json({{"user_id", "usr_1"},
                                                                {"display_name", "Ada"},
                                                                {"auth_provider", "workos"},
                                                                {"api_key_id", nullptr},
                                                                {"expires_at", "2026-02-01T00:00:00Z"}}));
}

// Adds nothing to Login; the separate type gives these tests a suite name of their own.
struct Whoami : Login {};

TEST_F(Whoami, HumanModeShowsTheSummaryAndJSONModeTheWholeSession) {
    server.on("GET", "/api/auth/session", FakeResponse::jsonValue(200, sessionBody()));
    // The fixture removed this variable when it was built, so the test supplies its own token,
    // different from the one in the answer. The header check can then tell which of the two was
    // used.
    runner.env["ZELK_SESSION_TOKEN"] = "env-token";
    auto human = ok({"whoami"});
    EXPECT_NE(human.out.find("Current user"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("ada@example.com"), std::string::npos);
    EXPECT_EQ(human.out.find(kSessionToken), std::string::npos);
    // Human mode prints chosen members, so internal_note must be missing here. JSON mode below
    // prints it, because there the session is passed on whole except for the token.
    EXPECT_EQ(human.out.find("not shown"), std::string::npos);
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer env-token");

    json expected = sessionBody();
    expected.erase("session_token");  // a credential echoed by the server is never printed
    EXPECT_EQ(okJSON({"whoami"}), expected);
}

TEST_F(Whoami, ExplicitTokenWorksAloneAndWinsOverTheResolvedCredential) {
    server.on("GET", "/api/auth/session", FakeResponse::jsonValue(200, sessionBody()));
    // No other credential exists in this first call, so the flag alone is enough. Its spaces are
    // trimmed before the header is built.
    ok({"whoami", "--session-token", " explicit "});
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer explicit");

    // An API key in the environment would be picked up without the flag, so the second call shows
    // that the flag has priority.
    runner.env["ZELK_API_KEY"] = "env-key";
    ok({"whoami", "--session-token", "explicit"});
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer explicit");
}

TEST(WhoamiOffline, WithoutAnyCredentialAsksForLogin) {
    // A bare runner has no session in its environment, unlike the runner of the base fixture, and
    // no fake server is needed for a command that stops before the network.
    CommandRunner runner;
    runner.env["ZELK_API_BASE"] = "http://127.0.0.1:9";  // never contacted
    // A token of two spaces counts as not given, so the command looks for another credential,
    // finds none and asks for a login.
    auto r = runner.run({"whoami", "--session-token", "  "});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "operator login is required: run `zelk login`, set ZELK_SESSION_TOKEN, set ZELK_API_KEY, run `zelk "
              "api-key use`, or set ZELK_INTERNAL_TOKEN with ZELK_INTERNAL_ACTOR_USER_ID\n");
}

// Shares one sign-in between the logout tests, so each starts with a real stored session under
// account:default and not with a file written by hand.
struct Logout : Login {
    // Signs in through local mode so that a session is stored for the server.
    void signIn() {
        server.on("GET", "/api/auth/config", FakeResponse::jsonValue(200, json{{"mode", "local"}}));
        server.on("GET", "/api/auth/login",
                  FakeResponse::empty(204).withHeader("Set-Cookie", std::string("zelk_session=") + kSessionToken));
        server.on("GET", "/api/auth/session", FakeResponse::jsonValue(200, sessionBody()));
        // An empty team list lets the login finish without choosing a team, which these tests do
        // not depend on.
        server.on("GET", "/api/teams", FakeResponse::jsonValue(200, teams({})));
        // A failed ASSERT returns from signIn and not from the test that called it. The test is
        // marked as failed but still runs its remaining lines.
        ASSERT_EQ(runner.run({"login"}).exitCode, 0);
    }
};

TEST_F(Logout, RevokesTheStoredSessionAndRemovesIt) {
    signIn();
    server.on("POST", "/api/auth/logout", FakeResponse::jsonValue(200, json{{"status", "logged_out"}}));
    EXPECT_EQ(okJSON({"logout"}), json({{"status", "logged_out"}}));
    auto request = server.requests("POST", "/api/auth/logout").at(0);
    // The environment holds no session token, so the one sent must have come from the secret file.
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kSessionToken);
    EXPECT_EQ(request.body, "{}");
    // Removing the last session takes the whole sessions member away instead of leaving an empty
    // object behind.
    EXPECT_FALSE(readJSONFile(secretPath()).contains("sessions"));
}

TEST_F(Logout, ExplicitTokenIsRevokedAndTheStoredSessionStays) {
    signIn();
    server.on("POST", "/api/auth/logout", FakeResponse::jsonValue(200, json::object()));
    // The token on the command line is the one revoked, so the stored session, which is a
    // different one, must not be removed along with it.
    ok({"logout", "--session-token", "other-token"});
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer other-token");
    EXPECT_EQ(readJSONFile(secretPath())["sessions"]["account:default"], kSessionToken);
}

TEST_F(Logout, ServerFailureKeepsTheStoredSession) {
    signIn();
    server.on(
        "POST", "/api/auth/logout",
        FakeResponse::jsonValue(401, json{{"error", {{"code", "unauthenticated"}, {"message", "session expired"}}}}));
    // Removal waits for the server to accept the logout. Even a 401 that says the session has
    // expired leaves the stored token in place.
    fails({"logout"}, "control plane returned 401 Unauthorized: unauthenticated: session expired");
    EXPECT_EQ(readJSONFile(secretPath())["sessions"]["account:default"], kSessionToken);
}

TEST_F(Login, IdentityProviderBodiesAreCutAtOneMebibyte) {
    json authorization = json::parse(idp::deviceAuthorization().body);
    // The address alone is 20 characters plus 1,048,576, which is more than one mebibyte. Cutting
    // the body at that size breaks off inside the string, so the JSON cannot be parsed and the
    // login stops with a decode error.
    authorization["verification_uri_complete"] = "https://idp.example/" + std::string(1 << 20, 'a');
    server.on("GET", "/api/auth/config", FakeResponse::jsonValue(200, workOSAuthConfig(server)));
    server.on("POST", kIdpDevicePath, FakeResponse::jsonValue(200, authorization));
    auto r = runner.run({"login"});
    EXPECT_EQ(r.exitCode, 1);
    // The start is compared because the rest is the parser's own wording, and at most 200
    // characters are printed on failure to keep the test log readable.
    EXPECT_TRUE(r.err.starts_with("decode WorkOS device authorization: ")) << r.err.substr(0, 200);
    // A cut answer must not be used in part: the flow ends before the first token request.
    EXPECT_TRUE(server.requests("POST", kIdpTokenPath).empty());
}
