// Integers out of JSON numbers.
#pragma once

#include <cstdint>
#include <optional>

#include "json/json.h"

namespace zelk {

// The exact 64-bit integer a JSON number stands for: integers as stored, doubles only when
// whole (3.0 counts) and within the range of int64_t. Nothing for any other value, so no
// out-of-range double is ever converted. (Parsed numbers are doubles: above 2^53 they hold the
// nearest double, not the digits of the text.) Integers put into a Json from int64_t are
// encoded with all their digits.
std::optional<int64_t> exactInt64(const Json& value);

// A positive integer of a value, else 0: a double is truncated toward zero (41.7 gives 41), and
// anything at or beyond 2^63, negative, zero or not a number gives 0. Unlike exactInt64 it
// takes fractions, because the access log's statuses and latencies are shown this way: a
// latency of 41.7 ms reads as 41 ms rather than as missing.
int64_t positiveTruncatedInt64(const Json& value);

}  // namespace zelk
