// Numbers out of decoded JSON values.
#include "json/exact_int.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "json/json.h"

namespace zelk {

std::optional<int64_t> exactInt64(const Json& v) {
    // Tested before is_number_integer, which is also true for unsigned values; reading 2^63 as
    // signed would turn it negative.
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (!v.is_number_float()) return std::nullopt;
    const double d = v.get<double>();
    // -2^63 and 2^63 are exact doubles; every whole double in [-2^63, 2^63) fits.
    constexpr double kLimit = 9223372036854775808.0;
    // The range is checked before the cast because converting an out-of-range double is undefined.
    // 3.0 gives 3, 3.5 gives nothing.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -kLimit || d >= kLimit) return std::nullopt;
    return static_cast<int64_t>(d);
}

int64_t positiveTruncatedInt64(const Json& v) {
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        // Too large a value becomes 0 and is not clamped to the maximum.
        return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u) : 0;
    }
    if (v.is_number_integer()) return std::max<int64_t>(v.get<int64_t>(), 0);
    if (!v.is_number_float()) return 0;
    const double d = v.get<double>();
    // 2^63 is the first double beyond the range; NaN fails both comparisons.
    if (d > 0 && d < 9223372036854775808.0) return static_cast<int64_t>(d);
    return 0;
}

// Integers beyond 2^53 are rounded to the nearest double. A value that is not a number gives 0,
// which a caller cannot tell from a real zero.
double numberValue(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return static_cast<double>(v.get<int64_t>());
    if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
    if (v.is_number_float()) return v.get<double>();
    return 0;
}

}  // namespace zelk
