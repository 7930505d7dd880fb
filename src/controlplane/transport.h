// A small HTTP transport on libcurl, shared by the Control Plane client and every other
// outbound request of the program (sign-in form posts, Data Plane calls, health probes).
//
// It sends exactly the headers it is given (no Accept, no User-Agent of its own), bounds
// each request (redirects included) by one overall time limit, caps the response size,
// takes proxies from the usual environment variables of the Context and verifies TLS.
//
// Downloads of unbounded size can stream: the body is handed over piece by piece, the final
// answer's headers are shown to the caller before any of its body, and an idle limit replaces
// the overall one once those headers have arrived.
//
// Redirects are followed by hand, up to a limit, so that credentials never travel further
// than the origin they were meant for: once a redirect leaves the scheme, host and port of
// the original URL, every header named in `credentialHeaders` is dropped for the rest of
// the chain.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context.h"
#include "util/error.h"

namespace zelk::controlplane {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Larger responses end the request with an error: no reply of the services comes near it.
inline constexpr size_t kDefaultMaxResponseBytes = 32u * 1024u * 1024u;
inline constexpr int kDefaultMaxRedirects = 10;

struct HTTPResponse {
    int status = 0;
    std::string statusText;  // "404 Not Found": the status line as received
    HeaderList headers;      // of the final response
    std::string body;        // empty when `onBody` was used
    std::string url;         // the URL that answered (after redirects)

    std::string header(std::string_view name) const;  // first value, case-insensitive; empty when absent
};

struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::optional<std::string> body;  // present: sent (even when empty)
    std::chrono::milliseconds timeout{60000};
    size_t maxResponseBytes = kDefaultMaxResponseBytes;
    bool followRedirects = true;
    int maxRedirects = kDefaultMaxRedirects;
    // Headers that carry a credential: never sent to another origin after a redirect.
    std::vector<std::string> credentialHeaders = {"Authorization", "Cookie", "Proxy-Authorization"};
    // When set, the body of the final answer (never that of a redirect that is followed) is
    // handed over piece by piece instead of collected; returning false stops the transfer with
    // an error. `maxResponseBytes` still applies.
    std::function<bool(std::string_view)> onBody;
    // When set, called once with the status and headers of the final answer, before any of its
    // body. An error ends the request and is returned unchanged.
    std::function<Status(const HTTPResponse&)> onResponse;
    // When set, `timeout` bounds only reaching the final answer's headers (redirects included);
    // after that the body fails only when no byte arrives for this long.
    std::optional<std::chrono::milliseconds> idleTimeout;
};

// Sends the request. Transport failures, time-outs and oversized bodies are errors; any HTTP
// status is a response.
Result<HTTPResponse> sendHTTP(const Context& ctx, const HTTPRequest& request);

// "Not Found" for 404; empty for unknown codes.
std::string statusReasonPhrase(int code);
// "404 Not Found" (or just "599" for an unknown code).
std::string statusWithReason(int code);

// Text from a server made safe for one line of a terminal: invalid UTF-8 becomes U+FFFD and
// control characters (line breaks, escape sequences) become spaces.
std::string printableLine(std::string_view s);

// Parts of an absolute URL, read with libcurl's own parser: the redirect credential check must
// see the URL exactly as the library that connects to it does, so util/url is not used here.
struct URLParts {
    std::string scheme;  // lower case
    std::string host;    // lower case, IPv6 without brackets
    int port = 0;        // explicit or the scheme's default
    std::string path;
};
Result<URLParts> parseURL(std::string_view url);
// The URL without user name and password, for messages.
std::string redactURL(std::string_view url);
// Same scheme, host and port.
bool sameOrigin(const URLParts& a, const URLParts& b);

}  // namespace zelk::controlplane
