// Request Origin Access: an optional allow-list of source address ranges for proxied requests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace zelk::domain {

inline constexpr size_t kMaxOriginAccessCIDRs = 64;

struct OriginAccess {
    bool ipFilterEnabled = false;
    std::vector<std::string> allowedSourceCIDRs;

    // A disabled record allows every address; otherwise the address (IPv4-mapped IPv6 counts as
    // IPv4) must lie in one of the listed ranges that parse. Invalid addresses are refused.
    bool allows(std::string_view address) const;
};

struct NormalizedOriginAccess {
    std::string json;  // compact: {"ip_filter_enabled":...,"allowed_source_cidrs":[...]}
    bool enabled = false;
    std::vector<std::string> cidrs;
};

// Strictly decodes, checks and canonicalises a Request Origin Access record: ranges masked to
// their network address, duplicates dropped, sorted (IPv4 first, then by address and length).
// Failures are invalid-request domain errors carried as the error's detail.
Result<NormalizedOriginAccess> normalizeOriginAccessJSON(std::string_view raw);

// IP addresses and prefixes, parsed the strict way (no zones, no leading zeros).
struct IPAddress {
    bool v4 = false;
    std::array<uint8_t, 16> bytes{};  // IPv4 uses the first 4

    size_t bitLength() const { return v4 ? 32 : 128; }
    bool isV4Mapped() const;  // ::ffff:a.b.c.d
    IPAddress unmapped() const;
    bool isMulticast() const;
    bool isUnspecified() const;
    std::string toString() const;  // dotted IPv4, RFC 5952 IPv6
};

struct IPPrefix {
    IPAddress address;
    int bits = 0;

    IPPrefix masked() const;
    bool contains(const IPAddress& a) const;
    std::string toString() const;
};

std::optional<IPAddress> parseIPAddress(std::string_view text);
std::optional<IPPrefix> parseIPPrefix(std::string_view text);
// Orders IPv4 before IPv6, then by address bytes, then by prefix length.
bool prefixLess(const IPPrefix& a, const IPPrefix& b);

}  // namespace zelk::domain
