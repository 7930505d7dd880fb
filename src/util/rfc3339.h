// RFC 3339 timestamps as the service writes them: "2026-01-02T03:04:05Z",
// "2026-01-02T03:04:05.123456789+02:00". Parsing is strict: upper-case "T" and "Z", two-digit
// fields within their real ranges (the day within its month, no leap second), an offset of
// at most 23:59, and no surrounding blanks.
#pragma once

#include <chrono>
#include <string_view>

#include "util/error.h"

namespace zelk::rfc3339 {

// The instant the text names. Fractions beyond nanoseconds are cut off. The clock's range
// spans roughly the years 1678 to 2262; a valid timestamp outside it is accepted and
// saturates to the earliest or latest representable instant, so comparisons keep their order.
// Errors read `parsing time "<text>": <reason>`.
Result<std::chrono::system_clock::time_point> parse(std::string_view text);

}  // namespace zelk::rfc3339
