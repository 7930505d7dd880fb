// The client handoff: whoever holds only a Client's access token inspects what it may reach and
// recovers the setup of its Credential Group through the Data Plane. Nothing of the operator side
// is used: no context, server, Team or stored login. The token is never stored or printed.
#include "commands/client/families.h"
#include "commands/shared/prompt.h"
#include "dataplane/client.h"
#include "output/write.h"
#include "util/files.h"
#include "util/text.h"

namespace zelk::commands {

namespace {

constexpr const char* kCapabilitiesPath = "/_zelk/client/capabilities";
constexpr const char* kBindingsPath = "/_zelk/client/bindings";
constexpr const char* kSetupPath = "/_zelk/client/setup";
constexpr const char* kRenderPath = "/_zelk/client/setup/render";

// Shared by both subcommands: inspect registers flags for the first two fields only, setup for all
// five.
struct HandoffOptions {
    std::string proxy;
    bool tokenStdin = false;
    std::vector<std::string> connections;
    std::vector<std::string> bindings;
    std::vector<std::string> formats;
};

// Runs before the token is read, so a misplaced operator flag fails without a prompt and without
// consuming standard input. A value of blanks only counts as not given.
Status rejectOperatorHandoffFlags(const Context& ctx) {
    if (!text::trim(ctx.flags.server).empty())
        return Error("Client Handoff uses --proxy or ZELK_PROXY_URL; --server is an operator Control Plane flag");
    if (!text::trim(ctx.flags.context).empty())
        return Error("Client Handoff does not use an operator CLI Context; remove --context");
    if (!text::trim(ctx.flags.team).empty())
        return Error("Client Handoff derives Client scope from ZELK_TOKEN; remove --team");
    return {};
}

// The sources in order are standard input when --token-stdin is set, then ZELK_TOKEN, then a
// hidden prompt on a terminal. Each value is trimmed, so the newline that ends piped input does
// not become part of the token.
Result<std::string> readClientAPIToken(Context& ctx, bool fromStdin) {
    if (fromStdin) {
        auto input = util::readWholeStream(ctx.in);
        if (!input) return input.error();
        std::string token = text::trim(*input);
        // Empty input is an error rather than a fall back to ZELK_TOKEN, so an explicit
        // --token-stdin does not quietly use a different token.
        if (token.empty()) return Error("ZELK token from stdin is empty");
        return token;
    }
    if (std::string token = text::trim(ctx.env("ZELK_TOKEN")); !token.empty()) return token;
    if (ctx.stdinIsTerminal) {
        auto line = readHiddenLine(ctx, "ZELK token: ");
        if (!line) return line.error();
        std::string token = text::trim(*line);
        if (token.empty()) return Error("ZELK token is empty");
        return token;
    }
    return Error("ZELK_TOKEN is required, or use --token-stdin");
}

// Whatever a server echoes back, the token's text never reaches the terminal.
Status withoutToken(Status status, const std::string& token) {
    // A success passes through unchanged. The test for an empty token is needed because an empty
    // string would be found at every position of the message.
    if (status || token.empty()) return status;
    std::string message = status.error().message();
    // The next search starts 10 characters on, the length of "[redacted]", so the marker just
    // written is not searched. With the token "red", a search from the start of the marker would
    // find "red" inside it again and never end.
    for (size_t at = message.find(token); at != std::string::npos; at = message.find(token, at + 10))
        message.replace(at, token.size(), "[redacted]");
    return Error(message);
}

// Joins two responses into one document. Nothing is printed until both requests have succeeded.
Status inspect(Context& ctx, const HandoffOptions& opts, const std::string& token) {
    auto capabilities = dataplane::doClientAPIJSON(ctx, opts.proxy, token, "GET", kCapabilitiesPath, std::nullopt);
    if (!capabilities) return capabilities.error();
    auto bindings = dataplane::doClientAPIJSON(ctx, opts.proxy, token, "GET", kBindingsPath, std::nullopt);
    if (!bindings) return bindings.error();
    Json result = std::move(capabilities).value();
    // These two keys replace members of the same name in the capabilities. One that is missing
    // from the bindings response becomes null, so both keys are present in the output.
    for (const char* key : {"bindings", "options"})
        result[key] = bindings->contains(key) ? (*bindings)[key] : Json(nullptr);
    return output::writeJSON(ctx, result);
}

Status runInspect(Context& ctx, const HandoffOptions& opts, const cli::Args&) {
    if (auto st = rejectOperatorHandoffFlags(ctx); !st) return st;
    auto token = readClientAPIToken(ctx, opts.tokenStdin);
    if (!token) return token.error();
    // The whole step of requesting and writing is wrapped, so an error from either request or from
    // the output passes through the redaction.
    return withoutToken(inspect(ctx, opts, *token), *token);
}

Status setup(Context& ctx, const HandoffOptions& opts, const std::string& token) {
    // A malformed --connection value fails here, before any request is sent.
    auto connections = parseSetupConnections(opts.connections);
    if (!connections) return connections.error();
    const auto formats = normalizeSetupFormats(opts.formats);
    // The plain GET serves only the unfiltered case. No --format at all, or `--format JSON
    // --format json`, normalises to the single format "json" and comes here; a --binding, a
    // --connection or a second format leads to the render request instead.
    if (connections->is_null() && opts.bindings.empty() && isOnlyJSONFormat(formats)) {
        auto manifest = dataplane::doClientAPIJSON(ctx, opts.proxy, token, "GET", kSetupPath, std::nullopt);
        if (!manifest) return manifest.error();
        return writeSetupManifest(ctx, *manifest);
    }
    // An absent filter is sent as null, not as an empty list; connections is already null in that
    // case. The formats are not empty, because normalizeSetupFormats falls back to "json".
    Json body = {{"binding_aliases", opts.bindings.empty() ? Json(nullptr) : Json(opts.bindings)},
                 {"connections", *connections},
                 {"formats", formats}};
    auto rendered = dataplane::doClientAPIJSON(ctx, opts.proxy, token, "POST", kRenderPath, body);
    if (!rendered) return rendered.error();
    // Takes the normalised formats, the same list that was sent, because the writer decides by
    // them between raw content and the whole response.
    return writeSetupRenderOutput(ctx, *rendered, formats);
}

Status runSetup(Context& ctx, const HandoffOptions& opts, const cli::Args&) {
    if (auto st = rejectOperatorHandoffFlags(ctx); !st) return st;
    auto token = readClientAPIToken(ctx, opts.tokenStdin);
    if (!token) return token.error();
    return withoutToken(setup(ctx, opts, *token), *token);
}

void addClientHandoffFlags(cli::Command& cmd, HandoffOptions& opts) {
    cmd.flags().addString(&opts.proxy, "proxy", 0, "", "Data Plane base URL (default ZELK_PROXY_URL)");
    cmd.flags().addBool(&opts.tokenStdin, "token-stdin", 0, false, "read ZELK token from stdin");
}

std::unique_ptr<cli::Command> newInspectCommand() {
    auto cmd =
        cli::newCommand("inspect", "Inspect the Client and capabilities authorized by ZELK_TOKEN", cli::noArgs());
    cmd->longText =
        "Show the Client, its active Bindings, and the server-resolved connection options that ZELK_TOKEN "
        "authorizes.\n"
        "Connection options include concrete non-secret endpoints and exact setup selection tuples without exposing "
        "credentials.";
    cmd->example =
        "  ZELK_PROXY_URL=https://proxy.example zelk client handoff inspect\n"
        "  printf '%s' \"$ZELK_TOKEN\" | zelk client handoff inspect --proxy https://proxy.example --token-stdin";
    auto& opts = cli::bindOptions(*cmd, runInspect);
    addClientHandoffFlags(*cmd, opts);
    return cmd;
}

std::unique_ptr<cli::Command> newSetupCommand() {
    auto cmd =
        cli::newCommand("setup", "Recover and render the Credential Group authorized by ZELK_TOKEN", cli::noArgs());
    cmd->longText =
        "Recover an encrypted credential manifest from the Data Plane without an operator login or plaintext package "
        "file.\n\n"
        "The active default ZELK token authorizes recovery of its whole Credential Group. --binding and --format "
        "filter only the configuration returned by this command; they do not narrow the token's authority. The token "
        "is treated as opaque and read from a hidden prompt, stdin, or ZELK_TOKEN.\n\n"
        "Issued snapshots determine available connections; later deployment changes do not alter them.\n\n"
        "Run zelk client handoff inspect first. To select --connection, recover with --format json and read the "
        "issued items[].id and items[].connections.";
    cmd->example =
        "  zelk client handoff setup --format json\n"
        "  (umask 077 && zelk client handoff setup --format aws-credentials > aws-credentials)";
    auto& opts = cli::bindOptions(*cmd, runSetup);
    addClientHandoffFlags(*cmd, opts);
    // Binding aliases are sent on as they were typed, whereas setup parses the connections and
    // normalises the formats before use.
    auto& flags = cmd->flags();
    flags.addStringArray(&opts.connections, "connection", 0,
                         "item_id=connection_id from handoff setup --format json items[].connections; repeatable; no "
                         "new issuance");
    flags.addStringArray(&opts.bindings, "binding", 0,
                         "Binding alias to return; repeatable; does not narrow token authority");
    flags.addStringArray(&opts.formats, "format", 0,
                         "credential output format: json, shell, dotenv, curl, prompt, sdk-args, cli-flags, "
                         "aws-credentials, or docker-config; repeatable");
    return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> newClientHandoffCommand() {
    auto group = cli::newGroup("handoff", "Use ZELK with only a Client Access Credential");
    group->longText =
        "Inspect or recover Client configuration through the Data Plane using an opaque ZELK_TOKEN. Handoff commands "
        "never inherit operator Context, Team, server, or login credentials.";
    group->add(newInspectCommand());
    group->add(newSetupCommand());
    return group;
}

}  // namespace zelk::commands
