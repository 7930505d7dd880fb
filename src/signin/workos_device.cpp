/*
 * Signs a device in with WorkOS in two steps: one form POST obtains a device authorization, then
 * the token endpoint is polled with its device code until tokens, a final refusal or the deadline
 * ends the loop. Both steps send through the poster their caller supplies, and polling also takes
 * its clock and its wait as parameters, so neither reaches for the network or real time itself.
 * Bodies are decoded as JSON objects, and a status outside 2xx is handled before any success
 * decoding. Polling does not repeat the acceptance check that the request step makes on the
 * authorization.
 */
#include "signin/workos_device.h"

#include <algorithm>
#include <limits>

#include "controlplane/client.h"
#include "controlplane/transport.h"
#include "json/decode.h"
#include "json/json.h"
#include "json/members.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::signin {
namespace {

using std::chrono::seconds;

// Decodes the body as one JSON object; JSON null counts as an object without members.
Result<Json> decodeObject(const std::string& body) {
    auto parsed = parseJSON(body);
    if (!parsed) return parsed.error();
    if (parsed->is_null()) return Json::object();
    if (!parsed->is_object()) {
        return Error(std::string("cannot decode ") + jsonTypeName(*parsed) + " into an object");
    }
    return std::move(parsed).value();
}

using Reader = jsondecode::Reader<Json>;
using jsondecode::Kind;

// Handed to each Reader to word its type errors. A number refused for an integer member is shown
// by value, because naming its JSON type alone would not tell what was wrong with it.
Error memberMismatch(const Json& value, const std::string& key, Kind wanted) {
    if (wanted == Kind::Integer && value.is_number()) {
        return Error("cannot decode number " + encodeJSON(value, false) + " into member " + text::quote(key) +
                     " of type integer");
    }
    return Error(std::string("cannot decode ") + jsonTypeName(value) + " into member " + text::quote(key) +
                 (wanted == Kind::Integer ? " of type integer" : " of type string"));
}

// Only the shape and the member types are judged here; empty strings and out-of-range numbers are
// left to workOSDeviceAuthorizationAccepted.
Result<WorkOSDeviceAuthorization> decodeDeviceAuthorization(const std::string& body) {
    auto obj = decodeObject(body);
    if (!obj) return obj.error();
    WorkOSDeviceAuthorization auth;
    const Reader r(memberMismatch);
    auto st = r.record(*obj, "",
                       {r.string("device_code", &auth.deviceCode), r.string("user_code", &auth.userCode),
                        r.string("verification_uri", &auth.verificationURI),
                        r.string("verification_uri_complete", &auth.verificationURIComplete),
                        r.integer("expires_in", &auth.expiresIn), r.integer("interval", &auth.interval)});
    if (!st) return st.error();
    return auth;
}

Result<WorkOSDeviceToken> decodeDeviceToken(const std::string& body) {
    auto obj = decodeObject(body);
    if (!obj) return obj.error();
    WorkOSDeviceToken token;
    const Reader r(memberMismatch);
    auto st = r.record(*obj, "",
                       {r.string("access_token", &token.accessToken), r.string("refresh_token", &token.refreshToken)});
    if (!st) return st.error();
    return token;
}

// The `error` member of an OAuth error body; empty when the body does not decode.
std::string oauthErrorCode(const std::string& body) {
    auto obj = decodeObject(body);
    if (!obj) return {};
    // The description is never returned, but reading it makes its type count: if the record fails,
    // the code is dropped too and the polling loop decides by HTTP status alone.
    std::string code, description;
    const Reader r(memberMismatch);
    if (!r.record(*obj, "", {r.string("error", &code), r.string("error_description", &description)})) return {};
    return code;
}

Error expiredError() { return Error("WorkOS device authorization expired; run `zelk login` again"); }

}  // namespace

// The complete verification URI may be empty, since it is not tested. Lifetimes of 1 and 900
// seconds pass, 0 and 901 do not; an interval of 0 passes because polling raises it to the
// minimum.
bool workOSDeviceAuthorizationAccepted(const WorkOSDeviceAuthorization& auth) {
    return !auth.deviceCode.empty() && !auth.userCode.empty() && !auth.verificationURI.empty() && auth.expiresIn >= 1 &&
           auth.expiresIn <= kWorkOSMaxExpiresIn && auth.interval >= 0;
}

// Clamped as a plain integer before it becomes a duration: 0 gives 1 second, 5 stays 5, 3600 gives
// 30.
seconds workOSPollingInterval(int64_t intervalSeconds) {
    return seconds(std::clamp<int64_t>(intervalSeconds, kWorkOSMinInterval.count(), kWorkOSMaxInterval.count()));
}

// Repeated calls starting at 5 seconds give 10, 15, 20, 25 and 30, then stay at 30.
seconds workOSSlowDown(seconds interval) { return std::min(interval + kWorkOSSlowDownStep, kWorkOSMaxInterval); }

// The returned function keeps a reference to the context, so the context must outlive every copy
// of it.
WorkOSFormPost workOSFormPoster(const Context& ctx) {
    return [&ctx](const std::string& url, const std::string& form) -> Result<WorkOSResponse> {
        controlplane::HTTPRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        request.body = form;
        // The body is cut here rather than refused by the transport: no size limit there, and
        // the transfer stops once the limit is reached, whatever length was announced.
        request.maxResponseBytes = std::numeric_limits<size_t>::max();
        WorkOSResponse answer;
        bool cut = false;
        request.onResponse = [&answer](const controlplane::HTTPResponse& response) -> Status {
            answer.status = response.status;
            answer.statusLine = response.statusText;
            return {};
        };
        request.onBody = [&answer, &cut](std::string_view chunk) {
            // At most this much is appended, so the body never exceeds the limit and the
            // subtraction cannot wrap. A chunk that exactly fills the room also stops the
            // transfer: with 10 bytes left, 9 bytes continue and 10 set the cut flag.
            const size_t room = kWorkOSBodyLimit - answer.body.size();
            answer.body.append(chunk.substr(0, room));
            if (chunk.size() < room) return true;
            cut = true;
            return false;
        };
        auto response = controlplane::sendHTTP(ctx, request);
        // Stopping at the limit ends the transfer early; that is the whole answer, not a failure.
        if (!response && !cut) return response.error();
        return answer;
    };
}

Result<WorkOSDeviceAuthorization> requestWorkOSDeviceAuthorization(const WorkOSFormPost& post,
                                                                   const std::string& endpointURL,
                                                                   const std::string& clientID) {
    auto response = post(endpointURL, url::encodeValues({{"client_id", {clientID}}}));
    if (!response) return response.error().wrap("request WorkOS device authorization");
    // Tested before decoding, so a refusal is reported with its status line and sanitized body
    // instead of as a decoding error.
    if (response->status < 200 || response->status > 299) {
        return Error("WorkOS device authorization returned " + response->statusLine + ": " +
                     controlplane::sanitizeControlPlaneErrorBody(response->body));
    }
    auto auth = decodeDeviceAuthorization(response->body);
    if (!auth) return auth.error().wrap("decode WorkOS device authorization");
    if (!workOSDeviceAuthorizationAccepted(*auth)) return Error("WorkOS device authorization response is incomplete");
    return auth;
}

Result<WorkOSDeviceToken> pollWorkOSDeviceToken(const WorkOSFormPost& post, const std::string& tokenURL,
                                                const std::string& clientID, const Clock& now, const Sleeper& sleep,
                                                const WorkOSDeviceAuthorization& auth) {
    // The lifetime is counted from this call by the supplied clock; the same clock is read around
    // each wait.
    const auto deadline = now() + seconds(auth.expiresIn);
    auto interval = workOSPollingInterval(auth.interval);
    const std::string form = url::encodeValues(
        {{"client_id", {clientID}}, {"device_code", {auth.deviceCode}}, {"grant_type", {kDeviceCodeGrantType}}});

    while (now() < deadline) {
        sleep(interval);
        // The wait itself can cross the deadline. With a lifetime of 3 seconds and an interval of
        // 5, no request is sent at all.
        if (!(now() < deadline)) break;

        auto response = post(tokenURL, form);
        // Transport failures (a body cut off half-way included) are retried until the deadline.
        if (!response) continue;

        // A success status is final: a body that does not decode, or that lacks either token, ends
        // the sign-in with an error and is not retried.
        if (response->status >= 200 && response->status <= 299) {
            auto token = decodeDeviceToken(response->body);
            if (!token) return token.error().wrap("decode WorkOS device token");
            if (token->accessToken.empty() || token->refreshToken.empty()) {
                return Error("WorkOS device token response is incomplete");
            }
            return token;
        }

        // The code is examined before the status, so a recognized code decides the outcome even on
        // a 429 or 5xx answer. An empty or unknown code falls through to the status tests below.
        const std::string code = oauthErrorCode(response->body);
        if (code == "authorization_pending") continue;
        if (code == "slow_down") {
            // The longer interval holds for all later rounds; nothing in the loop shortens it
            // again.
            interval = workOSSlowDown(interval);
            continue;
        }
        if (code == "access_denied") return Error("WorkOS device authorization was denied");
        if (code == "expired_token" || code == "invalid_grant") return expiredError();
        if (response->status == 429) {
            interval = workOSSlowDown(interval);
            continue;
        }
        // Server errors are retried at the unchanged interval, while any other status, such as a
        // 400 with an unknown code, ends the polling.
        if (response->status >= 500) continue;
        return Error("WorkOS device token request failed: " + (code.empty() ? response->statusLine : code));
    }
    return expiredError();
}

}  // namespace zelk::signin
