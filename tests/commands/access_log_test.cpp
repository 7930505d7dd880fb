/*
 * Runs the access-log commands against a fake HTTP server and checks the request they send, the
 * text or JSON they print, and the error they report. A test registers a route with server.on,
 * runs a command through the helpers inherited from CommandTest, then reads server.lastRequest()
 * or server.requestCount(). The request counts matter as much as the messages, because they prove
 * that rejected input was stopped before anything was sent. The time-flag test at the top is the
 * exception: it calls the validator directly and needs no server.
 */
#include "commands/access_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/command_test.h"

using namespace zelk;
using namespace zelk::testing;
using nlohmann::json;

namespace {

// The checks stop at the first failure, so a row with several bad values pins down which one is
// reported. In the fourth row since, until and beforeTimestamp are all bad and only since is
// named. Whitespace counts as unset, yet a value that is set is parsed without trimming: " "
// passes as a timestamp, while " 2026-01-02T03:04:05Z" fails at the year. In the last row the
// blank timestamp therefore triggers the rule that an event id needs a timestamp with it.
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
        // Success is mapped to an empty string, so accepted and rejected rows can share one table
        // where an empty message means the flags passed.
        EXPECT_EQ(st ? std::string() : st.error().message(), c.message) << c.since << "|" << c.until;
    }
}

}  // namespace

namespace {

// The prefixes differ on purpose. Passing one kind of id where another is expected, such as
// kRequest to a command that wants an event, reaches the invalid-prefix error without a malformed
// string.
const std::string kClient = "cli_0123456789abcdef";
const std::string kRequest = "req_0123456789abcdef";
const std::string kEvent = "xlog_0123456789abcdef";
const std::string kExport = "xexp_0123456789abcdef";
const std::string kTime = "2026-01-02T03:04:05Z";

struct AccessLog : CommandTest {
    // Builds a path inside the runner's directory without creating the file, which the download
    // test relies on because an existing target is refused.
    std::filesystem::path out(const std::string& name) const { return runner.dir() / name; }
};

// The expected paths fix how flags become a query. With no --view, the view is requests, but
// --event-category alone switches it to events. The view is trimmed and lowercased, so " EVENTS "
// becomes events, and a blank one falls back to the default. Other filters are dropped when blank
// but otherwise sent untrimmed: " GET" arrives as method=+GET. An explicit limit of 0 is still
// sent. Parameters come out in alphabetical order, so a new filter has to be added at its sorted
// place in these strings.
TEST_F(AccessLog, ListViewAndFilters) {
    server.on("GET", "/api/access-log/events", FakeResponse::jsonValue(200, {{"items", json::array()}}));
    struct Case {
        std::vector<std::string> args;
        std::string path;
    };
    const std::vector<Case> cases = {
        {{}, "/api/access-log/events?limit=50&view=requests"},
        {{"--event-category", "policy_decision"},
         "/api/access-log/events?event_category=policy_decision&limit=50&view=events"},
        {{"--view", " EVENTS ", "--limit", "0"}, "/api/access-log/events?limit=0&view=events"},
        {{"--view", " ", "--method", " GET", "--source-ip", "  ", "--zelk-status", "403", "--status-class", "4xx",
          "--before-timestamp", kTime, "--before-id", kEvent, "--cursor", "a b", "--request-id", kRequest},
         "/api/access-log/events?before_id=" + kEvent +
             "&before_timestamp=2026-01-02T03%3A04%3A05Z&cursor=a+b&limit=50"
             "&method=+GET&request_id=" +
             kRequest + "&status_class=4xx&view=requests&zelk_status=403"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"access-log", "list"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        okJSON(args);
        EXPECT_EQ(server.lastRequest().path, c.path);
    }
}

// An invalid --view accompanies the first three bad inputs and is never the error reported there,
// which shows that the view is checked after the timestamps and the ids. Only the last row, where
// nothing else is wrong, gets the view message.
TEST_F(AccessLog, ListChecksInOrderBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--view", "all", "--since", "2026-01-02"},
         R"(access-log since must be an RFC3339 timestamp: parsing time "2026-01-02": expected "T" between the date and the time of day)"},
        {{"--view", "all", "--client", "bad"},
         "client id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)"},
        {{"--before-timestamp", kTime, "--before-id", "aud_0123456789abcdef", "--view", "all"},
         "access-log event id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)"},
        {{"--before-id", kEvent}, "access-log --before-timestamp is required with --before-id"},
        {{"--view", "all"}, "access-log --view must be requests or events"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"access-log", "list"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        fails(args, c.message);
    }
    // No route is registered in this test, and the zero count confirms that validation finished
    // before any request went out.
    EXPECT_EQ(server.requestCount(), 0u);
}

// An id given through --event is trimmed before use, as the leading space shows. The two failures
// leave the request count at one, so neither the absent id nor the request id in place of an event
// id reached the server.
TEST_F(AccessLog, ShowChecksTheEventID) {
    server.on("GET", "/api/access-log/events/" + kEvent, FakeResponse::jsonValue(200, {{"id", kEvent}}));
    EXPECT_EQ(okJSON({"alog", "get", "--event", " " + kEvent}), json({{"id", kEvent}}));
    fails({"access-log", "show"}, "access-log id is required");
    fails({"access-log", "show", kRequest},
          "access-log event id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)");
    EXPECT_EQ(server.requestCount(), 1u);
}

// Five events chosen so that the table has gaps to fill. One has an unlisted-looking category, one
// a blank category with an error code and a status stored as 429.0, and the last has a reason but
// no decision, two different statuses and a fractional latency. Two events carry no timestamp.
json timeline() {
    return {{"request_id", kRequest},
            {"items",
             {{{"event_category", "request_received"}, {"timestamp", "t1"}},
              {{"event_category", "policy_decision"},
               {"decision", "allow"},
               {"binding_alias", "gh"},
               {"adapter_id", "general"},
               {"timestamp", "t2"}},
              {{"event_category", "tool_call_started"}, {"action", "read"}, {"resource_type", "file"}},
              {{"event_category", "  "}, {"error_code", "e1"}, {"zelk_status", 429.0}},
              {{"event_category", "upstream_result"},
               {"reason", "r"},
               {"upstream_status", 502},
               {"zelk_status", 200},
               {"latency_ms", 41.7},
               {"timestamp", "t5"}}}}};
}

TEST_F(AccessLog, RequestTimelineHuman) {
    server.on("GET", "/api/access-log/requests/" + kRequest, FakeResponse::jsonValue(200, timeline()));
    auto r = ok({"access-log", "request", kRequest, "--limit", "7"});
    EXPECT_EQ(server.lastRequest().path, "/api/access-log/requests/" + kRequest + "?limit=7");
    // RESULT comes from whichever of decision, error_code or reason the event has, and reads
    // observed when it has none. An upstream status is shown in preference to the event's own one,
    // so the last row says 502 and not 200. Latency is cut rather than rounded: 41.7 prints as 41.
    // A blank category becomes "Request event", and tool_call_started is printed with spaces for
    // underscores. Rows without a timestamp end right after DETAIL, with no padding.
    EXPECT_EQ(r.out,
              "Request evidence\n"
              "Request ID: " +
                  kRequest +
                  "\n"
                  "Outcome: r\n"
                  "HTTP response: Upstream 502\n"
                  "Total latency: 41 ms\n"
                  "\n"
                  "Phases:\n"
                  " PHASE              RESULT    HTTP_STATUS   DETAIL                      TIMESTAMP\n"
                  " Request received   observed  N/A           N/A                         t1\n"
                  " Policy decision    allow     N/A           binding=gh adapter=general  t2\n"
                  " tool call started  observed  N/A           action=read resource=file\n"
                  " Request event      e1        ZELK 429      N/A\n"
                  " Upstream response  r         Upstream 502  N/A                         t5\n");
}

TEST_F(AccessLog, RequestTimelineWithoutEventsOrNumbers) {
    // The two responses are served in order, one for each run below. In the second, the bare 7
    // checks that an item that is not an object does not break the command, a latency of 0
    // suppresses the latency line, and 1e19 is above the largest signed 64-bit integer (about
    // 9.22e18), so the status reads N/A.
    server.on("GET", "/api/access-log/requests/" + kRequest,
              {FakeResponse::jsonValue(200, {{"items", json::array()}}),
               FakeResponse::jsonValue(
                   200, {{"request_id", kRequest}, {"items", {7, {{"latency_ms", 0}, {"upstream_status", 1e19}}}}})});
    auto r = ok({"access-log", "request", "--request-id", kRequest});
    // Only the header before the table is compared. The request id reads N/A although the caller
    // supplied one, because it is taken from the response.
    EXPECT_EQ(r.out.substr(0, r.out.find("Phases:")),
              "Request evidence\nRequest ID: N/A\nOutcome: No events found\nHTTP response: N/A\n\n");
    r = ok({"access-log", "request", kRequest});
    EXPECT_NE(r.out.find("Outcome: observed\nHTTP response: N/A\n\nPhases:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Total latency"), std::string::npos);
}

TEST_F(AccessLog, RequestTimelineJSONAndQuietPassTheResponseThrough) {
    json body = timeline();
    // The extra string would be no use to the human table, so finding it in the JSON output shows
    // that the body is passed on whole and not rebuilt from parsed events.
    body["items"].push_back("not an object");
    server.on("GET", "/api/access-log/requests/" + kRequest, FakeResponse::jsonValue(200, body));
    EXPECT_EQ(okJSON({"access-log", "request", kRequest}), body);
    EXPECT_EQ(ok({"access-log", "request", kRequest, "--quiet"}).out, "");
    fails({"access-log", "request", kRequest, "-o", "yaml"}, "--output must be human or json");
    fails({"access-log", "request"}, "request-id id is required");
    fails({"access-log", "request", kEvent},
          "request-id id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)");
}

// The window is trimmed before it is compared, but the comparison is case-sensitive, so " 7d " is
// accepted and 7D is not. The country code is sent as typed, spaces included. Unlike the list
// query, window comes before country_code here, so the order is not alphabetical.
TEST_F(AccessLog, Analytics) {
    server.on("GET", "/api/analytics/overview", FakeResponse::jsonValue(200, {{"total", 1}}));
    okJSON({"access-log", "analytics", "--window", " 7d ", "--country-code", " d e"});
    EXPECT_EQ(server.lastRequest().path, "/api/analytics/overview?window=7d&country_code=+d+e");
    okJSON({"access-log", "analytics"});
    EXPECT_EQ(server.lastRequest().path, "/api/analytics/overview?window=24h");
    fails({"access-log", "analytics", "--window", "30d"}, "access-log analytics --window must be 1h, 24h, or 7d");
    fails({"access-log", "analytics", "--window", "7D"}, "access-log analytics --window must be 1h, 24h, or 7d");
    EXPECT_EQ(server.requestCount(), 2u);
}

// Unlike the list filters, body values are trimmed: " GET " is sent as GET, and a blank status is
// left out altogether. The short format names are expanded, csv to csv_gzip and the default to
// ndjson_gzip. The last failure has a bad time and a bad format, and the time is the one reported.
TEST_F(AccessLog, ExportCreateTrimsItsBodyValues) {
    server.on("POST", "/api/access-log/exports", FakeResponse::jsonValue(202, {{"id", kExport}}));
    EXPECT_EQ(okJSON({"access-log", "export", "create"}), json({{"id", kExport}}));
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"format", "ndjson_gzip"}}));
    okJSON({"access-log", "export", "create", "--format", "csv", "--since", kTime, "--client", " " + kClient,
            "--method", " GET ", "--zelk-status", " ", "--event-category", "policy_decision"});
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"format", "csv_gzip"},
                                                     {"since", kTime},
                                                     {"client_instance_id", kClient},
                                                     {"method", "GET"},
                                                     {"event_category", "policy_decision"}}));
    fails({"access-log", "export", "create", "--format", "gzip"}, "format must be csv or ndjson");
    fails(
        {"access-log", "export", "create", "--until", "x", "--format", "gzip"},
        R"(access-log until must be an RFC3339 timestamp: parsing time "x": cannot parse the year (want YYYY-MM-DDTHH:MM:SS followed by Z or an offset))");
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(AccessLog, ExportListAndShow) {
    server.on("GET", "/api/access-log/exports", FakeResponse::jsonValue(200, {{"items", json::array()}}));
    server.on("GET", "/api/access-log/exports/" + kExport, FakeResponse::jsonValue(200, {{"id", kExport}}));
    okJSON({"access-log", "export", "ls", "--limit", "-1"});
    EXPECT_EQ(server.lastRequest().path, "/api/access-log/exports?limit=-1");
    EXPECT_EQ(okJSON({"access-log", "export", "get", kExport}), json({{"id", kExport}}));
    // A positional id is not trimmed, so the leading space makes the prefix wrong. This differs
    // from the --event flag, where the same space is accepted.
    fails({"access-log", "export", "show", " " + kExport},
          "Access Log export id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)");
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(AccessLog, ExportDownloadCopiesTheGzipBytesUnchanged) {
    // The explicit length is needed because the data contains zero bytes. Without it the string
    // would end at the first of them, after three bytes.
    const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x00\xff", 12);
    // The Content-Encoding header tempts an HTTP client to decompress the body by itself. The file
    // must still equal the served bytes, and the request must not have asked for an encoding.
    server.on("GET", "/api/access-log/exports/" + kExport + "/download",
              FakeResponse::text(200, gz, "application/gzip").withHeader("Content-Encoding", "gzip"));
    auto r = runner.run(
        {"access-log", "export", "download", kExport, "--output-file", out("x.ndjson.gz").string(), "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(json::parse(r.out),
              json({{"status", "downloaded"}, {"export_id", kExport}, {"output_file", out("x.ndjson.gz").string()}}));
    EXPECT_EQ(readFile(out("x.ndjson.gz")), gz);
    EXPECT_FALSE(server.lastRequest().hasHeader("Accept-Encoding"));

    // The file from the first download is still there, so this run must refuse to overwrite it.
    // The later blank-output cases show that the export id is checked before --output-file.
    fails({"access-log", "export", "download", kExport, "--output-file", out("x.ndjson.gz").string()},
          "open " + out("x.ndjson.gz").string() + ": file exists");
    fails({"access-log", "export", "download", kExport, "--output-file", " "},
          "access-log export download requires --output-file");
    fails({"access-log", "export", "download", "xexp_bad", "--output-file", " "},
          "Access Log export id is invalid: zelk_invalid_request: Invalid ZELK id. (invalid_id)");
    // Registering the same route again replaces the earlier response. After the 404 the target
    // must not exist, so a failed download leaves no empty file behind to block a retry.
    server.on("GET", "/api/access-log/exports/" + kExport + "/download", FakeResponse::empty(404));
    fails({"access-log", "export", "download", kExport, "--output-file", out("y").string()},
          "control plane returned 404 Not Found");
    EXPECT_FALSE(std::filesystem::exists(out("y")));
}

}  // namespace
