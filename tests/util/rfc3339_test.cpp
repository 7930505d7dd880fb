#include "util/rfc3339.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelk::rfc3339 {
namespace {

using namespace std::chrono;

system_clock::time_point at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    return sys_days(year_month_day{year{y}, month{m}, day{d}}) + hours{hh} + minutes{mm} + seconds{ss};
}

TEST(RFC3339, ParsesZuluOffsetsAndFractions) {
    struct Case {
        std::string text;
        system_clock::time_point want;
    };
    const std::vector<Case> cases = {
        {"2026-01-02T03:04:05Z", at(2026, 1, 2, 3, 4, 5)},
        {"2026-01-02T05:04:05+02:00", at(2026, 1, 2, 3, 4, 5)},
        {"2026-01-01T23:34:05-03:30", at(2026, 1, 2, 3, 4, 5)},
        {"2026-01-02T03:04:05.5Z", at(2026, 1, 2, 3, 4, 5) + milliseconds{500}},
        {"2026-01-02T03:04:05.123456789Z", at(2026, 1, 2, 3, 4, 5) + nanoseconds{123456789}},
        {"2026-01-02T03:04:05.1234567891Z", at(2026, 1, 2, 3, 4, 5) + nanoseconds{123456789}},
        {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
        {"2000-02-29T23:59:59Z", at(2000, 2, 29, 23, 59, 59)},
        {"1970-01-01T00:00:00+23:59", at(1969, 12, 31, 0, 1, 0)},
    };
    for (const auto& c : cases) {
        auto got = parse(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error().message();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

TEST(RFC3339, YearsBeyondTheClockSaturateInOrder) {
    auto early = parse("0001-01-01T00:00:00Z");
    auto late = parse("9999-12-31T23:59:59Z");
    ASSERT_TRUE(early);
    ASSERT_TRUE(late);
    EXPECT_EQ(*early, system_clock::time_point::min());
    EXPECT_EQ(*late, system_clock::time_point::max());
}

TEST(RFC3339, RefusesWhatIsNotAStrictTimestamp) {
    struct Case {
        std::string text, reason;
    };
    const std::vector<Case> cases = {
        {"", "cannot parse the year (want YYYY-MM-DDTHH:MM:SS followed by Z or an offset)"},
        {"2026-01-02", "expected \"T\" between the date and the time of day"},
        {"2026-01-02t03:04:05Z", "expected \"T\" between the date and the time of day"},
        {"2026-01-02 03:04:05Z", "expected \"T\" between the date and the time of day"},
        {"2026-01-02T03:04:05z", "cannot parse the time zone (want Z or an offset such as +02:00)"},
        {"2026-01-02T03:04:05", "missing time zone (Z or an offset such as +02:00)"},
        {" 2026-01-02T03:04:05Z", "cannot parse the year (want YYYY-MM-DDTHH:MM:SS followed by Z or an offset)"},
        {"2026-01-02T03:04:05Z ", "extra text after the timestamp"},
        {"2026-1-02T03:04:05Z", "cannot parse the month"},
        {"2026-13-02T03:04:05Z", "month out of range"},
        {"2026-00-02T03:04:05Z", "month out of range"},
        {"2026-02-29T03:04:05Z", "day out of range"},
        {"2026-04-31T03:04:05Z", "day out of range"},
        {"2026-04-00T03:04:05Z", "day out of range"},
        {"2026-01-02T24:00:00Z", "hour out of range"},
        {"2026-01-02T03:60:05Z", "minute out of range"},
        {"2026-12-31T23:59:60Z", "second out of range"},
        {"2026-01-02T03:04:05.Z", "expected digits after the decimal point"},
        {"2026-01-02T03:04:05+0200", "cannot parse the time zone offset"},
        {"2026-01-02T03:04:05+24:00", "time zone offset out of range"},
        {"2026-01-02T03:04:05+02:60", "time zone offset out of range"},
        {"+2026-01-02T03:04:05Z", "cannot parse the year (want YYYY-MM-DDTHH:MM:SS followed by Z or an offset)"},
    };
    for (const auto& c : cases) {
        auto got = parse(c.text);
        ASSERT_FALSE(got) << c.text;
        std::string quoted = "\"" + c.text + "\"";
        EXPECT_EQ(got.error().message(), "parsing time " + quoted + ": " + c.reason) << c.text;
    }
}

}  // namespace
}  // namespace zelk::rfc3339
