/*
 * Reads UUIDs from text, prints them in lower case with hyphens, and makes random version 4 ones
 * from the kernel's generator. parse picks the notation by length alone and strips any wrapping,
 * so that decodeHex sees just the digits and hyphens. Values pass between the functions as 16
 * bytes in text order, and parsing does not look at version or variant.
 */
#include "util/uuid.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>

namespace zelk::uuid {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads 16 bytes from 32 hex digits, skipping hyphens at the canonical positions when `hyphens`.
Result<UUID> decodeHex(std::string_view s, bool hyphens) {
    // Indexes without bounds checks, so the caller must pass exactly 36 characters with hyphens or
    // 32 without. Hyphens are expected before bytes 4, 6, 8 and 10, which are text positions 8,
    // 13, 18 and 23.
    UUID u;
    size_t pos = 0;
    for (size_t i = 0; i < 16; ++i) {
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
            if (s[pos] != '-') return Error("invalid UUID format");
            ++pos;
        }
        int hi = hexValue(s[pos]);
        int lo = hexValue(s[pos + 1]);
        if (hi < 0 || lo < 0) return Error("invalid UUID format");
        u.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    return u;
}

}  // namespace

std::string UUID::toString() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += kHex[bytes[i] >> 4];
        s += kHex[bytes[i] & 0x0f];
    }
    return s;
}

Result<UUID> parse(std::string_view text) {
    switch (text.size()) {
        case 36:
            return decodeHex(text, true);
        case 38:
            if (text.front() != '{' || text.back() != '}') return Error("invalid UUID format");
            return decodeHex(text.substr(1, 36), true);
        // 9 characters of prefix, matched without regard to case, plus the 36 of the hyphenated
        // form.
        case 45: {
            constexpr std::string_view urn = "urn:uuid:";
            for (size_t i = 0; i < urn.size(); ++i)
                if (std::tolower(static_cast<unsigned char>(text[i])) != urn[i])
                    return Error("invalid urn prefix: " + std::string(text.substr(0, urn.size())));
            return decodeHex(text.substr(urn.size()), true);
        }
        case 32:
            return decodeHex(text, false);
        default:
            return Error("invalid UUID length: " + std::to_string(text.size()));
    }
}

Result<UUID> newRandom() {
    UUID u;
    // The kernel's generator: blocks only until it is seeded once after boot, and needs no
    // library loaded at start.
    size_t filled = 0;
    while (filled < u.bytes.size()) {
        const ssize_t n = getrandom(u.bytes.data() + filled, u.bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error("cannot read random bytes for a UUID");
        }
        // getrandom may deliver fewer bytes than asked for, so the loop goes on behind those
        // already filled.
        filled += static_cast<size_t>(n);
    }
    // Sets version 4 and the RFC variant: FF in byte 6 becomes 4F, and FF in byte 8 becomes BF.
    // The other 122 bits stay random.
    u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0f) | 0x40);
    u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3f) | 0x80);
    return u;
}

// Returns an empty string when no random bytes can be read, so the caller has to test for that.
std::string newV4String() {
    auto u = newRandom();
    return u ? u->toString() : std::string();
}

}  // namespace zelk::uuid
