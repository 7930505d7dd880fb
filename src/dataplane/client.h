// The Data Plane client of the handoff commands: requests under /_zelk/client/ made with a
// Client's own access token. It is deliberately separate from the Control Plane client: it sends
// only Authorization, Accept and (with a body) Content-Type, and it never reads the
// configuration, the secret file, the selected Team or any operator credential.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "context.h"
#include "json/json.h"
#include "util/error.h"

namespace zelk::dataplane {

inline constexpr std::chrono::milliseconds kRequestTimeout{60000};

// The base URL from the --proxy value, else ZELK_PROXY_URL, both trimmed: an absolute http(s)
// URL with a host, no user information, no query and no fragment (a path is allowed), with every
// trailing "/" removed.
Result<std::string> clientAPIBaseURL(const Context& ctx, std::string_view proxyFlag);

// One request to base URL + path with the token as bearer. A status outside 2xx becomes an error
// formatted like a Control Plane error; the answer must be a JSON object (null counts as an empty
// one), else "Data Plane returned invalid JSON".
Result<Json> doClientAPIJSON(const Context& ctx, std::string_view proxyFlag, std::string_view token,
                             std::string_view method, std::string_view path, const std::optional<Json>& body);

}  // namespace zelk::dataplane
