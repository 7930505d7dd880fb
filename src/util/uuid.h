// UUIDs: random version 4 generation and parsing of the usual text forms.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zelk::uuid {

struct UUID {
    std::array<uint8_t, 16> bytes{};

    int version() const { return bytes[6] >> 4; }
    // The variant of RFC 4122 (bits 10xx in byte 8).
    bool isRFC4122Variant() const { return (bytes[8] & 0xc0) == 0x80; }
    // Canonical form: 36 characters, lower-case hex in groups 8-4-4-4-12.
    std::string toString() const;
    bool operator==(const UUID&) const = default;
};

// Accepts the canonical form in either case, the form in braces, the "urn:uuid:" form and
// 32 hex digits without hyphens. Error: "invalid UUID length: N" or "invalid UUID format".
Result<UUID> parse(std::string_view text);

// A random version 4 UUID from the system's cryptographic generator.
Result<UUID> newRandom();
// Its canonical text; empty only when the system generator fails.
std::string newV4String();

}  // namespace zelk::uuid
