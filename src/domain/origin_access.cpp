/*
 * Parses IP addresses and CIDR prefixes, decides whether a source address may pass, and brings the
 * JSON settings for this into one canonical form. Normalizing decodes strictly, checks the switch
 * against the list, then parses, masks, sorts and deduplicates the prefixes before writing them
 * back as text. The access check parses the stored CIDR text again on each call. Addresses are
 * held as bytes in network order with a family flag, which lets masking, comparing and sorting
 * work byte by byte.
 */
#include "domain/origin_access.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "domain/error.h"
#include "util/text.h"

namespace zelk::domain {

namespace {

// Ten zero bytes and two of 0xff: the start of an IPv6 address that wraps an IPv4 one in its last
// four bytes.
constexpr std::array<uint8_t, 12> kV4MappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

zelk::Error invalidOriginAccess() {
    return invalidRequest("Invalid Request Origin Access configuration.", "invalid_origin_access");
}

// Strict decoding: only the two known members, each of its own type (null counts as absent).
Result<OriginAccess> decodeOriginAccess(std::string_view raw) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(raw);
    } catch (const nlohmann::json::exception&) {
        // The parser reports bad syntax by throwing; it becomes an ordinary error value here.
        return invalidOriginAccess();
    }
    if (!doc.is_object()) return invalidOriginAccess();
    OriginAccess access;
    for (const auto& [key, value] : doc.items()) {
        if (key == "ip_filter_enabled") {
            if (value.is_boolean())
                access.ipFilterEnabled = value.get<bool>();
            else if (!value.is_null())
                return invalidOriginAccess();
        } else if (key == "allowed_source_cidrs") {
            if (value.is_null()) continue;
            if (!value.is_array()) return invalidOriginAccess();
            access.allowedSourceCIDRs.clear();
            for (const auto& item : value) {
                // A null entry is kept as an empty string, not dropped: it counts towards the
                // limit and later fails as an invalid CIDR, since it has no "/".
                if (item.is_string())
                    access.allowedSourceCIDRs.push_back(item.get<std::string>());
                else if (item.is_null())
                    access.allowedSourceCIDRs.emplace_back();
                else
                    return invalidOriginAccess();
            }
        } else {
            return invalidOriginAccess();
        }
    }
    return access;
}

// Written by hand to fix the member order; nlohmann's default object would sort
// allowed_source_cidrs first. Only the strings go through the library, for their quoting.
std::string encodeNormalized(bool enabled, const std::vector<std::string>& cidrs) {
    std::string s = R"({"ip_filter_enabled":)";
    s += enabled ? "true" : "false";
    s += R"(,"allowed_source_cidrs":[)";
    for (size_t i = 0; i < cidrs.size(); ++i) {
        if (i > 0) s += ',';
        s += nlohmann::json(cidrs[i]).dump();
    }
    s += "]}";
    return s;
}

// Decimal prefix length without sign or leading zeros.
std::optional<int> parseBits(std::string_view s, int max) {
    // "0" passes but "08" does not, so a length has one spelling. Three characters are enough for
    // 128 and cannot overflow an int.
    if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    int bits = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), bits);
    // The pointer test refuses trailing text: "8x" yields 8 but stops before the "x".
    if (ec != std::errc() || ptr != s.data() + s.size() || bits < 0 || bits > max) return std::nullopt;
    return bits;
}

}  // namespace

bool IPAddress::isV4Mapped() const {
    return !v4 && std::equal(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), bytes.begin());
}

// Bytes 12 to 15 become bytes 0 to 3 of an IPv4 address; any other address comes back unchanged.
IPAddress IPAddress::unmapped() const {
    if (!isV4Mapped()) return *this;
    IPAddress a;
    a.v4 = true;
    std::copy(bytes.begin() + 12, bytes.end(), a.bytes.begin());
    return a;
}

// IPv4 multicast has 0xe as its high four bits (first byte 224 to 239); IPv6 multicast starts with
// 0xff.
bool IPAddress::isMulticast() const { return v4 ? (bytes[0] & 0xf0) == 0xe0 : bytes[0] == 0xff; }

bool IPAddress::isUnspecified() const {
    size_t n = v4 ? 4 : 16;
    return std::all_of(bytes.begin(), bytes.begin() + n, [](uint8_t b) { return b == 0; });
}

std::string IPAddress::toString() const {
    if (v4) {
        return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
               std::to_string(bytes[3]);
    }
    // RFC 5952: lower-case hex groups, the first longest run of two or more zero groups as "::".
    uint16_t groups[8];
    // Two bytes form one group, high byte first: 0x20 and 0x01 give 0x2001.
    for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    int bestStart = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        // The strict ">" keeps the first of equally long runs, and a single zero group stays a
        // plain "0".
        if (j - i > bestLen && j - i >= 2) {
            bestStart = i;
            bestLen = j - i;
        }
        i = j;
    }
    std::string s;
    char buf[8];
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            s += "::";
            // The loop's own increment adds the last step. Groups 1,0,0,2,0,0,0,3 have their best
            // run at 4 with length 3, so i goes to 6, then 7, and the text is "1:0:0:2::3".
            i += bestLen - 1;
            continue;
        }
        // No separator after "::", which already ends in a colon.
        if (!s.empty() && s.back() != ':') s += ':';
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, groups[i], 16);
        (void)ec;
        s.append(buf, end);
    }
    return s;
}

IPPrefix IPPrefix::masked() const {
    IPPrefix p = *this;
    size_t n = address.v4 ? 4 : 16;
    for (size_t i = 0; i < n; ++i) {
        // Number of leading bits to keep in this byte. For /20, bytes 0 and 1 keep 8, byte 2 keeps
        // 20 - 16 = 4 (mask 0xf0) and later ones keep none.
        int keep = std::clamp(bits - static_cast<int>(i) * 8, 0, 8);
        uint8_t mask = keep == 0 ? 0 : static_cast<uint8_t>(0xff << (8 - keep));
        p.address.bytes[i] &= mask;
    }
    return p;
}

bool IPPrefix::contains(const IPAddress& a) const {
    // The families never match each other, not even with 0 bits, so a caller must unmap a wrapped
    // IPv4 address first, as allows() does.
    if (a.v4 != address.v4) return false;
    IPPrefix other{a, bits};
    // Both sides are masked, so a prefix that still has host bits set works too.
    return other.masked().address.bytes == masked().address.bytes;
}

std::string IPPrefix::toString() const { return address.toString() + "/" + std::to_string(bits); }

std::optional<IPAddress> parseIPAddress(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string s(text);
    IPAddress a;
    // A colon decides the family; IPv4 text has none.
    if (s.find(':') == std::string::npos) {
        a.v4 = true;
        if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
        return a;
    }
    if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
    return a;
}

std::optional<IPPrefix> parseIPPrefix(std::string_view text) {
    // Splits at the last "/"; an earlier one stays in the address part and makes it fail. The
    // address is parsed first because its length limits the bits.
    size_t slash = text.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto address = parseIPAddress(text.substr(0, slash));
    if (!address) return std::nullopt;
    auto bits = parseBits(text.substr(slash + 1), static_cast<int>(address->bitLength()));
    if (!bits) return std::nullopt;
    return IPPrefix{*address, *bits};
}

// IPv4 comes before IPv6, then lower addresses first, then shorter prefixes. Only identical
// prefixes compare as equal, which puts duplicates side by side for the removal in
// normalizeOriginAccessJSON.
bool prefixLess(const IPPrefix& a, const IPPrefix& b) {
    if (a.address.v4 != b.address.v4) return a.address.v4;
    if (a.address.bytes != b.address.bytes) return a.address.bytes < b.address.bytes;
    return a.bits < b.bits;
}

// With the filter off everything passes, even text that is no address. With it on, an unreadable
// address or an empty list means refusal, and an unreadable CIDR is skipped.
bool OriginAccess::allows(std::string_view address) const {
    if (!ipFilterEnabled) return true;
    auto parsed = parseIPAddress(address);
    if (!parsed) return false;
    IPAddress a = parsed->unmapped();
    for (const auto& cidr : allowedSourceCIDRs) {
        auto prefix = parseIPPrefix(cidr);
        if (prefix && prefix->contains(a)) return true;
    }
    return false;
}

Result<NormalizedOriginAccess> normalizeOriginAccessJSON(std::string_view raw) {
    if (text::trim(raw).empty()) return NormalizedOriginAccess{encodeNormalized(false, {}), false, {}};
    auto decoded = decodeOriginAccess(raw);
    if (!decoded) return decoded.error();
    const OriginAccess& access = *decoded;
    // Counts the entries as given, before duplicates merge.
    if (access.allowedSourceCIDRs.size() > kMaxOriginAccessCIDRs)
        return invalidRequest("Request Origin Access accepts at most 64 CIDRs.", "origin_access_too_many_cidrs");
    if (!access.ipFilterEnabled && !access.allowedSourceCIDRs.empty())
        return invalidRequest("Disabled Request Origin Access cannot contain CIDRs.",
                              "origin_access_disabled_with_cidrs");
    if (access.ipFilterEnabled && access.allowedSourceCIDRs.empty())
        return invalidRequest("Enabled Request Origin Access requires at least one CIDR.",
                              "origin_access_cidrs_required");

    std::vector<IPPrefix> prefixes;
    for (const auto& entry : access.allowedSourceCIDRs) {
        auto parsed = parseIPPrefix(text::trim(entry));
        if (!parsed)
            return invalidRequest("Request Origin Access contains an invalid CIDR.", "invalid_origin_access_cidr");
        // allows() unmaps the caller's address, so a prefix in this form could never match it.
        // Tested before masking, which could clear the 0xff bytes that mark the form.
        if (parsed->address.isV4Mapped())
            return invalidRequest("Request Origin Access CIDRs must use canonical IPv4 or IPv6 form.",
                                  "invalid_origin_access_cidr");
        IPPrefix prefix = parsed->masked();
        // Refuses the all-zero address as a single host; with 0 bits it means every address of the
        // family and is accepted.
        bool singleUnspecified =
            prefix.address.isUnspecified() && prefix.bits == static_cast<int>(prefix.address.bitLength());
        if (prefix.address.isMulticast() || singleUnspecified)
            return invalidRequest("Request Origin Access contains an unsupported CIDR.",
                                  "unsupported_origin_access_cidr");
        prefixes.push_back(prefix);
    }
    // std::unique removes only neighbours, so the sort must come first. Masking has already made
    // entries that differ only in host bits equal.
    std::sort(prefixes.begin(), prefixes.end(), prefixLess);
    auto same = [](const IPPrefix& a, const IPPrefix& b) {
        return a.address.v4 == b.address.v4 && a.address.bytes == b.address.bytes && a.bits == b.bits;
    };
    prefixes.erase(std::unique(prefixes.begin(), prefixes.end(), same), prefixes.end());

    NormalizedOriginAccess result;
    result.enabled = access.ipFilterEnabled;
    for (const auto& p : prefixes) result.cidrs.push_back(p.toString());
    // Built from the sorted, masked list, so the order, repeats and host bits of the input leave
    // no trace in the stored text.
    result.json = encodeNormalized(result.enabled, result.cidrs);
    return result;
}

}  // namespace zelk::domain
