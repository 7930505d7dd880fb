// The OAuth 2.0 Device Authorization Grant (RFC 8628) against the WorkOS identity provider:
// ask for a device authorization, then poll the token endpoint until the user confirms.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "context.h"
#include "util/error.h"

namespace zelk::signin {

// Bodies of the identity provider are read up to this many bytes; the rest is dropped.
inline constexpr size_t kWorkOSBodyLimit = 1 << 20;
inline constexpr int64_t kWorkOSMaxExpiresIn = 900;
inline constexpr std::chrono::seconds kWorkOSMinInterval{1};
inline constexpr std::chrono::seconds kWorkOSMaxInterval{30};
inline constexpr std::chrono::seconds kWorkOSSlowDownStep{5};
inline constexpr const char* kDeviceCodeGrantType = "urn:ietf:params:oauth:grant-type:device_code";

struct WorkOSDeviceAuthorization {
    std::string deviceCode;
    std::string userCode;
    std::string verificationURI;
    std::string verificationURIComplete;
    int64_t expiresIn = 0;
    int64_t interval = 0;
};

struct WorkOSDeviceToken {
    std::string accessToken;
    std::string refreshToken;
};

// One answer of the identity provider.
struct WorkOSResponse {
    int status = 0;
    std::string statusLine;  // "400 Bad Request"
    std::string body;        // at most kWorkOSBodyLimit bytes
};

// Sends one form POST (Content-Type application/x-www-form-urlencoded, no other header of
// our own). An error result is a transport failure: no whole answer arrived.
using WorkOSFormPost = std::function<Result<WorkOSResponse>(const std::string& url, const std::string& form)>;

// The program's poster: the transport, each answer's body cut at kWorkOSBodyLimit bytes. The
// transfer stops there; the rest is never read.
WorkOSFormPost workOSFormPoster(const Context& ctx);

using Clock = std::function<std::chrono::system_clock::time_point()>;
using Sleeper = std::function<void(std::chrono::nanoseconds)>;

// Whether the authorization carries what polling needs within the accepted limits.
bool workOSDeviceAuthorizationAccepted(const WorkOSDeviceAuthorization& auth);

// The polling interval for the interval the provider returned, kept within 1 to 30 seconds.
std::chrono::seconds workOSPollingInterval(int64_t intervalSeconds);
// The interval after a slow-down request: 5 seconds longer, never beyond 30.
std::chrono::seconds workOSSlowDown(std::chrono::seconds interval);

Result<WorkOSDeviceAuthorization> requestWorkOSDeviceAuthorization(const WorkOSFormPost& post,
                                                                   const std::string& endpointURL,
                                                                   const std::string& clientID);

// Polls the token endpoint until the user confirms, denies, or the authorization expires.
// The first request goes out one interval after the authorization; `sleep` is the only wait.
Result<WorkOSDeviceToken> pollWorkOSDeviceToken(const WorkOSFormPost& post, const std::string& tokenURL,
                                                const std::string& clientID, const Clock& now, const Sleeper& sleep,
                                                const WorkOSDeviceAuthorization& auth);

}  // namespace zelk::signin
