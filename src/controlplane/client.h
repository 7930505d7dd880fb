// The Control Plane client: one JSON request and one JSON response at a time, with the
// command's credential and Team in headers, service errors turned into one-line messages
// with a recovery hint, and secrets redacted from error bodies that are not the service's
// error envelope.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"
#include "controlplane/transport.h"
#include "json/json.h"
#include "store/settings.h"
#include "util/error.h"

namespace zelk::controlplane {

inline constexpr std::chrono::milliseconds kRequestTimeout{60000};

// The service's headers.
inline constexpr const char* kHeaderInternalCredential = "X-ZELK-Internal-Credential";
inline constexpr const char* kHeaderActorUserID = "X-ZELK-Actor-User-ID";
inline constexpr const char* kHeaderTeamID = "X-ZELK-Team-ID";

// One client per command (or per request routine call).
struct CLIHTTPClient {
    explicit CLIHTTPClient(const Context& context) : ctx(context) {}

    const Context& ctx;  // environment (proxies) for the transport
    // The command's settings the client was made from; commands that store credentials or
    // change the configuration use (and update) this same record.
    store::Settings settings;
    std::string idempotencyKey;
    std::string baseURL;
    std::string internalToken;
    std::string teamID;
    std::string actorUserID;
    std::string sessionToken;
    // The overall limit of each request (connection, headers and body).
    std::chrono::milliseconds timeout = kRequestTimeout;
    size_t maxResponseBytes = kDefaultMaxResponseBytes;

    // The request headers of the client (see headers()).
    HeaderList headers(bool withBody) const;

    struct OnceResult {
        std::optional<Json> object;  // set for a 2xx status
        int status = 0;
        std::string statusText;  // as received, e.g. "404 Not Found"
        std::string rawBody;
    };
    // The transport step: a 2xx answer decodes to an object (non-objects wrapped under "items"),
    // any other status returns the raw body without an error.
    Result<OnceResult> doJSONOnce(std::string_view method, std::string_view path,
                                  const std::optional<Json>& body) const;
    // One attempt: the object of a 2xx answer, else the formatted service error. A failed Policy
    // test expectation carries its body as the error's PolicyTestExpectationFailure detail.
    Result<Json> doJSON(std::string_view method, std::string_view path, const std::optional<Json>& body) const;
    Result<Json> get(std::string_view path) const { return doJSON("GET", path, std::nullopt); }

    // A GET whose answer is only printed: a 2xx body that is plain JSON of an object comes back
    // as its text, so a large answer is printed without being decoded whole (see
    // output::writeJSONTextWithHumanColumns); any other answer as `get` gives it.
    struct PrintableAnswer {
        std::optional<std::string> text;
        Json object;  // when there is no text
    };
    Result<PrintableAnswer> getPrintable(std::string_view path) const;
    Result<Json> post(std::string_view path, const Json& body) const { return doJSON("POST", path, body); }
};

// A client for the command's Control Plane, its Team (the owner when not blank, else the
// default Team) and, when `requireCredential` is set, its credential. The configuration and
// secret files are each read at most once.
Result<CLIHTTPClient> newCLIHTTPClientForTeamAuth(const Context& ctx, std::string_view owner, bool requireCredential);
Result<CLIHTTPClient> newCLIHTTPClient(const Context& ctx);
Result<CLIHTTPClient> newCLIHTTPClientForTeam(const Context& ctx, std::string_view owner);
// The same from settings the command has already loaded.
Result<CLIHTTPClient> newCLIHTTPClientForTeamAuth(const Context& ctx, store::Settings settings, std::string_view owner,
                                                  bool requireCredential);

// A failed Policy test expectation: the mismatch names and the whole response body.
struct PolicyTestExpectationFailure {
    std::vector<std::string> mismatches;
    Json body;
};
Error policyTestExpectationFailure(PolicyTestExpectationFailure failure);

struct DecodedExpectationFailure {
    Json body;
    std::vector<std::string> mismatches;
};
// Found when the body is an object whose "expectation" has "passed": false and at least one
// non-blank mismatch name.
std::optional<DecodedExpectationFailure> decodePolicyTestExpectationFailure(std::string_view body);

// A response body as JSON of any type; a blank body counts as {}. A body that is not valid
// UTF-8 or not JSON fails with "<source> returned invalid JSON: <reason>".
Result<Json> decodeJSONBody(std::string_view body, std::string_view source);

// "control plane returned STATUS[: parts]".
Error formatControlPlaneError(std::string_view statusText, std::string_view body);
std::string commercialRecoveryAction(std::string_view reason);
// Redacts bearer tokens, Client access tokens and secret-sounding members, then cuts to 512 bytes.
std::string sanitizeControlPlaneErrorBody(std::string_view body);

}  // namespace zelk::controlplane
