/*
 * Sends JSON requests to the Control Plane and turns the answers into objects or one-line errors.
 * A factory resolves base URL, Team and credential from settings and environment into a client. A
 * doJSON call then runs sendOnce, decodeOnce and answerOf in that order, because answerOf relies
 * on the object that decodeOnce sets for a 2xx status. Transport, decoding and formatted service
 * errors pass through redactCredentials with the client's own tokens, and a body that is not a
 * usable error envelope also goes through pattern-based redaction.
 */
#include "controlplane/client.h"

#include <re2/re2.h>

#include "controlplane/redaction.h"
#include "json/members.h"

#include "domain/ids.h"
#include "domain/tokens.h"
#include "json/members.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::controlplane {
namespace {

// Counts bytes, not characters, and applies to the text after redaction; the truncation marker
// comes on top of it.
constexpr size_t kMaxErrorBodyBytes = 512;

// Compiled on first use and kept for the life of the process.
struct RedactionPatterns {
    // Matches in any letter case and needs white space before the token, so "bearer abc.def"
    // becomes "Bearer [redacted]".
    RE2 bearer{R"((?i)\bBearer\s+[A-Za-z0-9._~+/=-]+)"};
    // The prefix is quoted so that its characters are matched literally, not as pattern syntax.
    RE2 clientAccessToken{std::string(RE2::QuoteMeta(domain::kClientAccessTokenPrefix)) + R"([A-Za-z0-9._~+/=-]+)"};
    // Group 1 is the name, group 2 the separators and group 3 the value, which ends at a quote,
    // comma, white space or closing brace. In "password":"abc" the groups are password, the run
    // ":" with its quotes, and abc, so keeping the first two preserves the shape of the text.
    RE2 secretMember{
        R"((?i)(api[_-]?key|access[_-]?key|secret|credential|password|credential)(["'\s:=]+)([^"',\s}]+))"};
};

const RedactionPatterns& redactionPatterns() {
    static const RedactionPatterns patterns;
    return patterns;
}

// The envelope's members are strings (or null); a body that says otherwise is not the envelope.
bool envelopeMembersAreText(const Json& error) {
    // A missing or null member is accepted. One number or object among them makes
    // formatControlPlaneError treat the whole body as free text.
    for (const char* key : {"code", "message", "request_id", "decision_id", "reason"}) {
        auto it = error.find(key);
        if (it != error.end() && !it->is_string() && !it->is_null()) return false;
    }
    return true;
}

// The parser's message about a URL, without the URL's user information wherever it appears
// (the URL is quoted whole, and parts of it, such as the password, may be quoted on their own).
std::string withoutUserInfo(std::string message, std::string_view url) {
    const auto scheme = url.find("://");
    const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    auto end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    // The last at sign is the divider, so a password that contains one stays whole inside the user
    // information.
    const auto at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return message;
    const std::string_view userInfo = url.substr(start, at);
    // The full user information comes before the password alone. In the other order bob:pw would
    // turn into bob:[redacted], no longer match, and leave the user name in the message.
    std::vector<std::string_view> secrets = {userInfo};
    if (auto colon = userInfo.find(':'); colon != std::string_view::npos) {
        secrets.push_back(userInfo.substr(colon + 1));
    }
    // The quoted URL is replaced as a whole first, since the replacements below would change it
    // and it could no longer be found.
    const std::string quoted = text::quote(url);
    if (auto pos = message.find(quoted); pos != std::string::npos)
        message.replace(pos, quoted.size(), text::quote(redactURL(url)));
    for (std::string_view secret : secrets) {
        if (secret.empty()) continue;
        for (auto pos = message.find(secret); pos != std::string::npos; pos = message.find(secret, pos)) {
            message.replace(pos, secret.size(), "[redacted]");
            // Steps over the 10 characters of the placeholder. Otherwise a password such as "red"
            // would be found inside it again and the loop would not end.
            pos += 10;
        }
    }
    return message;
}

// The credentials the client sends: bearer token or API key, internal token.
std::vector<std::string> requestCredentials(const CLIHTTPClient& client) {
    return {client.sessionToken, client.internalToken};
}

}  // namespace

// Loads the settings and passes them to the overload below, so the checks exist in one place.
Result<CLIHTTPClient> newCLIHTTPClientForTeamAuth(const Context& ctx, std::string_view owner, bool requireCredential) {
    return newCLIHTTPClientForTeamAuth(ctx, store::loadSettings(ctx), owner, requireCredential);
}

Result<CLIHTTPClient> newCLIHTTPClientForTeamAuth(const Context& ctx, store::Settings settings, std::string_view owner,
                                                  bool requireCredential) {
    // A copy, because settings is moved into the client further down while base is still needed.
    const std::string base = settings.baseURL;
    if (base.empty()) return Error("ZELK_API_BASE or --server is required for HTTP Control Plane mode");
    if (auto parsed = url::parseRequestURI(base); !parsed) {
        return Error("Control Plane server URL must be valid: " + withoutUserInfo(parsed.error().message(), base));
    }

    std::string team = text::trim(owner);
    // The owner argument wins over the default Team. When both are blank no Team is set, which is
    // not an error here: headers() then leaves the Team header out.
    if (team.empty()) team = store::teamDefault(settings);
    if (!team.empty()) {
        if (Status ok = domain::validateID(domain::IDKind::Team, team); !ok)
            return ok.error().wrap("team id is invalid");
    }

    const std::string internalToken = text::trim(ctx.env("ZELK_INTERNAL_TOKEN"));
    const std::string actor = text::trim(ctx.env("ZELK_INTERNAL_ACTOR_USER_ID"));

    std::string bearer;
    std::string apiKey;
    if (requireCredential) {
        bearer = store::cliSessionTokenForBase(settings, base);
        apiKey = store::cliAPIKeyForBase(settings, base);
        // The internal token is a fallback: it and its actor are demanded only when both the
        // session token and the API key are blank. With either of those present, headers() sends
        // neither internal header, so the actor is not checked.
        if (text::trim(bearer).empty() && text::trim(apiKey).empty()) {
            if (internalToken.empty()) {
                return Error(
                    "operator login is required: run `zelk login`, set ZELK_SESSION_TOKEN, set ZELK_API_KEY, run "
                    "`zelk api-key use`, or set ZELK_INTERNAL_TOKEN with ZELK_INTERNAL_ACTOR_USER_ID");
            }
            if (actor.empty()) return Error("ZELK_INTERNAL_ACTOR_USER_ID is required when using ZELK_INTERNAL_TOKEN");
            if (Status ok = domain::validateID(domain::IDKind::User, actor); !ok) {
                return ok.error().wrap("user id is invalid");
            }
        }
    }

    // The client keeps a reference to ctx, so the Context must outlive it.
    CLIHTTPClient client(ctx);
    client.settings = std::move(settings);
    client.baseURL = base;
    // Dropped when no credential was asked for, so that headers() cannot send it.
    client.internalToken = requireCredential ? internalToken : std::string();
    client.teamID = team;
    client.actorUserID = actor;
    // The session token comes before the API key. Whichever is chosen is stored in sessionToken
    // and goes out as a bearer token.
    client.sessionToken = text::firstNonBlank({bearer, apiKey});
    return client;
}

Result<CLIHTTPClient> newCLIHTTPClient(const Context& ctx) { return newCLIHTTPClientForTeamAuth(ctx, "", true); }

Result<CLIHTTPClient> newCLIHTTPClientForTeam(const Context& ctx, std::string_view owner) {
    return newCLIHTTPClientForTeamAuth(ctx, owner, true);
}

HeaderList CLIHTTPClient::headers(bool withBody) const {
    HeaderList h;
    if (!idempotencyKey.empty()) h.emplace_back("Idempotency-Key", idempotencyKey);
    if (withBody) h.emplace_back("Content-Type", "application/json");
    // The two ways to authenticate exclude each other: a bearer token suppresses the internal
    // credential and the actor, even when those are set.
    if (!sessionToken.empty()) {
        h.emplace_back("Authorization", "Bearer " + sessionToken);
    } else {
        if (!internalToken.empty()) h.emplace_back(kHeaderInternalCredential, internalToken);
        if (!actorUserID.empty()) h.emplace_back(kHeaderActorUserID, actorUserID);
    }
    if (!teamID.empty()) h.emplace_back(kHeaderTeamID, teamID);
    return h;
}

namespace {

// Sends one request; the answer's status and body, nothing decoded yet.
Result<CLIHTTPClient::OnceResult> sendOnce(const CLIHTTPClient& client, std::string_view method, std::string_view path,
                                           const std::optional<Json>& body) {
    HTTPRequest request;
    request.method = std::string(method);
    request.url = client.baseURL + std::string(path);
    if (body) request.body = encodeJSON(*body, false);
    // The content type follows the presence of a body, so a request without one, such as get(),
    // does not claim to carry JSON.
    request.headers = client.headers(body.has_value());
    request.timeout = client.timeout;
    request.maxResponseBytes = client.maxResponseBytes;
    request.credentialHeaders = {"Authorization", kHeaderInternalCredential, kHeaderActorUserID};

    auto sent = sendHTTP(client.ctx, request);
    // A transport message may quote parts of the request, so the client's tokens are removed
    // before it leaves as an error.
    if (!sent) return Error(redactCredentials(sent.error().message(), requestCredentials(client)));

    CLIHTTPClient::OnceResult result;
    result.status = sent->status;
    result.statusText = sent->statusText;
    result.rawBody = std::move(sent->body);
    return result;
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Decodes a 2xx body into the answer's object.
Result<CLIHTTPClient::OnceResult> decodeOnce(const CLIHTTPClient& client, CLIHTTPClient::OnceResult result) {
    // Other statuses pass through with object unset; their raw body is formatted later by
    // answerOf.
    if (!isSuccess(result.status)) return result;

    auto decoded = decodeJSONBody(result.rawBody, "control plane");
    if (!decoded) return Error(redactCredentials(decoded.error().message(), requestCredentials(client)));
    if (decoded->is_object()) {
        result.object = std::move(*decoded);
    } else {
        // Callers can rely on an object: an answer of [1,2] becomes {"items":[1,2]}.
        result.object = Json{{"items", std::move(*decoded)}};
    }
    return result;
}

// The object of a 2xx answer, else the formatted service error.
Result<Json> answerOf(const CLIHTTPClient& client, CLIHTTPClient::OnceResult once) {
    // Dereferences object without a check, so a 2xx result must have gone through decodeOnce
    // first.
    if (isSuccess(once.status)) return std::move(*once.object);
    // The service may echo what it was sent: the credentials of this request never come back out.
    const auto sent = requestCredentials(client);
    // Tried before the general formatting, because this failure keeps its decoded body as error
    // detail while a formatted error is only a message.
    if (auto failure = decodePolicyTestExpectationFailure(once.rawBody)) {
        for (auto& m : failure->mismatches) m = redactCredentials(std::move(m), sent);
        return policyTestExpectationFailure({std::move(failure->mismatches), std::move(failure->body)});
    }
    return Error(
        redactCredentials(formatControlPlaneError(statusWithReason(once.status), once.rawBody).message(), sent));
}

}  // namespace

Result<CLIHTTPClient::OnceResult> CLIHTTPClient::doJSONOnce(std::string_view method, std::string_view path,
                                                            const std::optional<Json>& body) const {
    auto sent = sendOnce(*this, method, path, body);
    if (!sent) return sent.error();
    return decodeOnce(*this, std::move(*sent));
}

Result<Json> CLIHTTPClient::doJSON(std::string_view method, std::string_view path,
                                   const std::optional<Json>& body) const {
    auto once = doJSONOnce(method, path, body);
    if (!once) return once.error();
    return answerOf(*this, std::move(*once));
}

Result<CLIHTTPClient::PrintableAnswer> CLIHTTPClient::getPrintable(std::string_view path) const {
    auto sent = sendOnce(*this, "GET", path, std::nullopt);
    if (!sent) return sent.error();
    PrintableAnswer answer;
    // The body is moved only after all three checks have passed. If one fails, the untouched body
    // goes on to decodeOnce below, which also handles arrays and blank answers.
    if (isSuccess(sent->status) && isPlainJSON(sent->rawBody) && jsonTextIsObject(sent->rawBody)) {
        answer.text = std::move(sent->rawBody);
        return answer;
    }
    auto once = decodeOnce(*this, std::move(*sent));
    if (!once) return once.error();
    auto object = answerOf(*this, std::move(*once));
    if (!object) return object.error();
    answer.object = std::move(*object);
    return answer;
}

// Builds a new string for each credential in one forward pass, so inserted placeholders are not
// searched again for that same credential.
std::string redactCredentials(std::string text, const std::vector<std::string>& credentials) {
    for (const auto& credential : credentials) {
        const std::string_view c = credential;
        // Short values are skipped, as they could match ordinary words. The minimum has to stay
        // above zero: an empty credential would match everywhere without moving from forward, and
        // the loop would not end.
        if (c.size() < kMinRedactedCredentialBytes) continue;
        std::string out;
        size_t from = 0;
        for (size_t at = text.find(c); at != std::string::npos; at = text.find(c, from)) {
            out.append(text, from, at - from);
            out += kRedacted;
            from = at + c.size();
        }
        // Each match moves from past a non-empty credential, so zero means there was no match and
        // text stays as it is.
        if (from == 0) continue;
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
    return text;
}

Result<Json> decodeJSONBody(std::string_view body, std::string_view source) {
    if (text::trim(body).empty()) return Json::object();
    const std::string where = std::string(source) + " returned invalid JSON: ";
    // JSON text is UTF-8; replacing bad bytes silently would corrupt what the command prints or
    // sends back later.
    if (!text::isValidUTF8(body)) return Error(where + "response body is not valid UTF-8");
    auto decoded = parseJSON(body);
    // The parser's message can quote pieces of the body, so it is made printable before it becomes
    // part of the error.
    if (!decoded) return Error(where + printableLine(decoded.error().message()));
    return decoded;
}

// The message lists the names for people; the detail carries the same names and the body for code
// that handles the error. The message is built first because the failure is then moved.
Error policyTestExpectationFailure(PolicyTestExpectationFailure failure) {
    Error e("Policy test expectation failed for: " + text::join(failure.mismatches, ", "));
    return e.withDetail(std::move(failure));
}

// Any deviation from the expected shape gives nullopt, not an error, so the caller can go on to
// format the body as an ordinary service error.
std::optional<DecodedExpectationFailure> decodePolicyTestExpectationFailure(std::string_view body) {
    auto decoded = parseJSON(body);
    if (!decoded || !decoded->is_object()) return std::nullopt;
    auto expectation = decoded->find("expectation");
    if (expectation == decoded->end() || !expectation->is_object()) return std::nullopt;
    auto passed = expectation->find("passed");
    if (passed == expectation->end() || !passed->is_boolean() || passed->get<bool>()) return std::nullopt;
    auto mismatches = expectation->find("mismatches");
    if (mismatches == expectation->end() || !mismatches->is_array() || mismatches->empty()) return std::nullopt;
    DecodedExpectationFailure found;
    for (const auto& m : *mismatches) {
        // Blank names and entries that are not strings are dropped, so ["decision", " ", 3] yields
        // only "decision". Kept names are stored untrimmed.
        if (m.is_string() && !text::trim(m.get<std::string>()).empty())
            found.mismatches.push_back(m.get<std::string>());
    }
    if (found.mismatches.empty()) return std::nullopt;
    // Moved last, because the iterators used above point into decoded.
    found.body = std::move(*decoded);
    return found;
}

Error formatControlPlaneError(std::string_view statusText, std::string_view body) {
    const std::string trimmed = text::trim(body);
    const std::string head = "control plane returned " + std::string(statusText);
    if (trimmed.empty()) return Error(head);

    auto decoded = parseJSON(trimmed);
    // Points into decoded, which therefore has to stay alive and unchanged until the members have
    // been read.
    const Json* envelope = nullptr;
    if (decoded && decoded->is_object()) {
        auto it = decoded->find("error");
        if (it != decoded->end() && it->is_object() && envelopeMembersAreText(*it)) envelope = &*it;
    }
    const std::string code = envelope ? stringMember(*envelope, "code") : std::string();
    // Without a code the envelope is not usable, so the body is shown as redacted, shortened text.
    if (code.empty()) return Error(head + ": " + sanitizeControlPlaneErrorBody(trimmed));

    const std::string reason = stringMember(*envelope, "reason");
    const std::string message = stringMember(*envelope, "message");
    const std::string requestID = stringMember(*envelope, "request_id");
    const std::string decisionID = stringMember(*envelope, "decision_id");
    const std::string recovery = commercialRecoveryAction(reason);
    // Empty members are left out along with their labels. For status "409 Conflict", code "limit",
    // reason "client_limit_reached" and request id "r1", the parts after the head are limit,
    // client_limit_reached, request_id=r1 and the recovery hint, joined with colons.
    std::vector<std::string> parts{head + ": " + code};
    if (!reason.empty()) parts.push_back(reason);
    if (!message.empty()) parts.push_back(message);
    if (!requestID.empty()) parts.push_back("request_id=" + requestID);
    if (!decisionID.empty()) parts.push_back("decision_id=" + decisionID);
    if (!recovery.empty()) parts.push_back("recovery=" + recovery);
    return Error(text::join(parts, ": "));
}

std::string commercialRecoveryAction(std::string_view reason) {
    static constexpr const char* kUpgrade = "remove an unused resource or ask the Team Owner to upgrade";
    static constexpr const char* kReconcile =
        "check 'zelk team status' and ask the Team Owner to review Billing; retry only after reconciliation is current";
    static constexpr const char* kSubscription =
        "run 'zelk team status' to inspect Free allocation and access state, then upgrade this Team or free the "
        "eligible allocation in the Web console";
    // The table is built once, on the first call. Its keys are views of string literals, which
    // last as long as the process.
    static const std::vector<std::pair<std::string_view, const char*>> hints = {
        {"client_limit_reached", kUpgrade},
        {"api_instance_limit_reached", kUpgrade},
        {"enabled_basic_policy_limit_reached", kUpgrade},
        {"billing_offer_unavailable", kReconcile},
        {"entitlement_reconciliation_required", kReconcile},
        {"gateway_request_entitlement_unavailable", kReconcile},
        {"team_subscription_required", kSubscription},
        {"team_ownership_transfer_subscription_required", kSubscription},
        {"gateway_request_quota_exhausted",
         "run 'zelk usage gateway-requests' to inspect the reset time, or ask the Team Owner to upgrade"},
        {"advanced_policy_entitlement_required",
         "ask the Team Owner to start Pro Trial or upgrade; after downgrade remove or replace the Scripted Policy "
         "binding before retrying"},
        {"free_over_limit_remediation_required",
         "disable or delete selected over-limit resources and remove paid Policy bindings, then retry; or ask the "
         "Team Owner to upgrade"},
        {"team_collaboration_entitlement_required",
         "ask the Team Owner to start Pro Trial or upgrade before inviting collaborators or creating Client grants"},
    };
    // Surrounding white space is ignored, but the comparison is otherwise exact and depends on
    // letter case. An unknown reason gives empty text, and formatControlPlaneError then adds no
    // recovery part.
    const std::string key = text::trim(reason);
    for (const auto& [r, hint] : hints) {
        if (r == key) return hint;
    }
    return {};
}

std::string sanitizeControlPlaneErrorBody(std::string_view body) {
    // Made valid first, because the patterns work on UTF-8 text and the cut below must find
    // character boundaries.
    std::string s = text::toValidUTF8(text::trim(body));
    if (s.empty()) return s;
    const auto& p = redactionPatterns();
    RE2::GlobalReplace(&s, p.bearer, "Bearer [redacted]");
    RE2::GlobalReplace(&s, p.clientAccessToken, std::string(domain::kClientAccessTokenPrefix) + "[redacted]");
    // Puts the name and separators back and replaces only the value, so a reader still sees which
    // member was hidden.
    RE2::GlobalReplace(&s, p.secretMember, R"(\1\2[redacted])");
    // The cut follows the replacements, so no pattern has to recognise a token that was cut in
    // half. The marker adds 14 bytes to the shortened text.
    if (s.size() > kMaxErrorBodyBytes) s = std::string(text::cutUTF8(s, kMaxErrorBodyBytes)) + "...[truncated]";
    return printableLine(s);
}

}  // namespace zelk::controlplane
