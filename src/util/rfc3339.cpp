/*
 * Parses a timestamp strictly and converts it to a system_clock time point. The text is first read
 * by fixed positions up to the seconds, then through an optional fraction and a required zone, and
 * nothing may follow. Calendar and clock ranges are checked only after that, so a malformed text
 * is reported before an impossible date. The first failure ends the parse with an error quoting
 * the input.
 */
#include "util/rfc3339.h"

#include <cstdint>
#include <limits>
#include <string>

#include "util/text.h"

namespace zelk::rfc3339 {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number of `width` digits at `pos`, or -1 when any of them is not a digit.
int digits(std::string_view s, size_t pos, size_t width) {
    // This bound check lets callers ask for positions past the end of a short text and get -1,
    // which no run of digits can produce.
    if (pos + width > s.size()) return -1;
    int v = 0;
    for (size_t i = pos; i < pos + width; ++i) {
        if (!isDigit(s[i])) return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

}  // namespace

Result<std::chrono::system_clock::time_point> parse(std::string_view s) {
    using namespace std::chrono;
    auto fail = [&](std::string_view reason) {
        return Error("parsing time " + text::quote(s) + ": " + std::string(reason));
    };
    auto expect = [&](size_t pos, char c) { return pos < s.size() && s[pos] == c; };

    // YYYY-MM-DDTHH:MM:SS is 19 bytes.
    const int yearValue = digits(s, 0, 4);
    if (yearValue < 0) return fail("cannot parse the year (want YYYY-MM-DDTHH:MM:SS followed by Z or an offset)");
    if (!expect(4, '-')) return fail("expected \"-\" after the year");
    const int monthValue = digits(s, 5, 2);
    if (monthValue < 0) return fail("cannot parse the month");
    if (!expect(7, '-')) return fail("expected \"-\" after the month");
    const int dayValue = digits(s, 8, 2);
    if (dayValue < 0) return fail("cannot parse the day");
    if (!expect(10, 'T')) return fail("expected \"T\" between the date and the time of day");
    const int hourValue = digits(s, 11, 2);
    if (hourValue < 0) return fail("cannot parse the hour");
    if (!expect(13, ':')) return fail("expected \":\" after the hour");
    const int minuteValue = digits(s, 14, 2);
    if (minuteValue < 0) return fail("cannot parse the minute");
    if (!expect(16, ':')) return fail("expected \":\" after the minute");
    const int secondValue = digits(s, 17, 2);
    if (secondValue < 0) return fail("cannot parse the second");

    size_t pos = 19;
    int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const size_t start = pos;
        // The first digit is worth 100000000 ns and each later one a tenth of that, so ".25" gives
        // 200000000 + 50000000. After nine digits the scale is 0: further digits are accepted but
        // add nothing.
        int64_t scale = 100000000;
        while (pos < s.size() && isDigit(s[pos])) {
            nanos += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return fail("expected digits after the decimal point");
    }

    int offsetSeconds = 0;
    if (pos >= s.size()) return fail("missing time zone (Z or an offset such as +02:00)");
    if (s[pos] == 'Z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        const int sign = s[pos] == '-' ? -1 : 1;
        const int oh = digits(s, pos + 1, 2);
        const int om = digits(s, pos + 4, 2);
        if (oh < 0 || !expect(pos + 3, ':') || om < 0) return fail("cannot parse the time zone offset");
        if (oh > 23 || om > 59) return fail("time zone offset out of range");
        // Positive means ahead of UTC, so the offset is subtracted below: 12:00:00+02:00 gives
        // 7200 here and ends as 10:00:00 UTC.
        offsetSeconds = sign * (oh * 3600 + om * 60);
        pos += 6;
    } else {
        return fail("cannot parse the time zone (want Z or an offset such as +02:00)");
    }
    if (pos != s.size()) return fail("extra text after the timestamp");

    if (monthValue < 1 || monthValue > 12) return fail("month out of range");
    const year_month_day date{year{yearValue}, month{static_cast<unsigned>(monthValue)},
                              day{static_cast<unsigned>(dayValue)}};
    // ok() knows month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
    if (dayValue < 1 || !date.ok()) return fail("day out of range");
    if (hourValue > 23) return fail("hour out of range");
    if (minuteValue > 59) return fail("minute out of range");
    // A leap second written as 60 is refused too.
    if (secondValue > 59) return fail("second out of range");

    // Seconds since the epoch fit easily in 64 bits for years 0000..9999; the clock's own
    // (nanosecond) range does not, so it saturates.
    const int64_t seconds = static_cast<int64_t>(sys_days(date).time_since_epoch().count()) * 86400 + hourValue * 3600 +
                            minuteValue * 60 + secondValue - offsetSeconds;
    using Duration = system_clock::duration;
    // One second is held back at each end so that adding the fraction, always under a second,
    // cannot overflow the clock. Times outside these limits come back as the clock's largest or
    // smallest value, not as an error.
    const auto maxSeconds = duration_cast<std::chrono::seconds>(Duration::max()).count() - 1;
    const auto minSeconds = duration_cast<std::chrono::seconds>(Duration::min()).count() + 1;
    if (seconds > maxSeconds) return system_clock::time_point::max();
    if (seconds < minSeconds) return system_clock::time_point::min();
    return system_clock::time_point(duration_cast<Duration>(std::chrono::seconds(seconds) + nanoseconds(nanos)));
}

}  // namespace zelk::rfc3339
