// The credentials a request carried, kept out of every text derived from its response.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk::controlplane {

inline constexpr std::string_view kRedacted = "[redacted]";
// Shorter values would blank out ordinary words; no credential of the services is that short.
inline constexpr size_t kMinRedactedCredentialBytes = 4;

// Every occurrence of each credential's exact text (when at least kMinRedactedCredentialBytes
// long) replaced by "[redacted]", whatever surrounds it: for any text derived from a response
// to a request that carried those credentials (error bodies, envelope fields, transport errors).
std::string redactCredentials(std::string text, const std::vector<std::string>& credentials);

}  // namespace zelk::controlplane
