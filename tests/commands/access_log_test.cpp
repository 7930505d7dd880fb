#include "commands/access_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_test.h"

using namespace zelk;
using namespace zelk::testing;
using nlohmann::json;

namespace {

TEST(AccessLogTimeFlags, ChecksSinceUntilBeforeTimestampThenBeforeID) {
    struct Case {
        std::string since, until, beforeTimestamp, beforeID, message;
    };
    const std::string good = "2026-01-02T03:04:05Z";
    const std::vector<Case> cases = {
        {"", "", "", "", ""},
        {"  ", "\t", " ", " ", ""},
        {good, good, good, "xlog_0123456789abcdef", ""},
        {"2026-01-02", "bad", "bad", "",
         R"(access-log since must be an RFC3339 timestamp: parsing time "2026-01-02": expected "T" between the date and the time of day)"},
        {"", "bad", "bad", "x",
         R"(access-log until must be an RFC3339 timestamp: parsing time "bad": cannot parse the year (want YYYY-MM-DDTHH:MM:SS followed by Z or an offset))"},
        {"", "", " " + good, "x",
         R"(access-log before-timestamp must be an RFC3339 timestamp: parsing time " 2026-01-02T03:04:05Z": cannot parse the year (want YYYY-MM-DDTHH:MM:SS followed by Z or an offset))"},
        {good, "", "  ", "xlog_0123456789abcdef", "access-log --before-timestamp is required with --before-id"},
    };
    for (const auto& c : cases) {
        auto st = commands::validateAccessLogTimeFlags(c.since, c.until, c.beforeTimestamp, c.beforeID);
        EXPECT_EQ(st ? std::string() : st.error().message(), c.message) << c.since << "|" << c.until;
    }
}

}  // namespace
