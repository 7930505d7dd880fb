/*
 * Runs the audit commands against a fake HTTP server and checks what they send, print, wait for
 * and write to disk. A test programs answers with server.on, runs a command through okJSON, fails
 * or runner.run, and then reads the recorded requests, the recorded sleeps or the runner's
 * directory. The answers have to be in place before the command runs. A path registered with a
 * query matches that query, while one registered without a query also answers requests that carry
 * one. Request counts at the end of a test show which checks stop a command before the network.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/command_test.h"

using namespace zelk;
using namespace zelk::testing;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The id checks compare the part before the underscore with the kind a flag expects: kAudit passes
// where an audit id is wanted, while an xlog_ or api_ prefix is refused in the tests below.
const std::string kClient = "cli_0123456789abcdef";
const std::string kAudit = "aud_0123456789abcdef";
const std::string kTeam = "team_0123456789abcdef";
const std::string kTime = "2026-01-02T03:04:05Z";

// The number goes into both the id and n. lineNumbers reads n back, so a test can state the
// expected print order as a plain list such as {1, 2, 3}.
json event(int n) { return {{"id", "aud_event" + std::to_string(n) + "_0123456789abcdef"}, {"n", n}}; }

// The n of each JSON line.
std::vector<int> lineNumbers(const std::string& out) {
    // Relies on a newline after every line, the last one included. For two lines of 8 bytes each,
    // newline included, end is 7 and then 15, start becomes 8 and then 16, and 16 equals the size,
    // so the loop stops. A line that is not JSON or has no n throws and so fails the test.
    std::vector<int> ns;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        ns.push_back(json::parse(out.substr(start, end - start)).at("n").get<int>());
        start = end + 1;
    }
    return ns;
}

struct Audit : CommandTest {
    // Gives a path in the runner's directory without creating anything there, which matters
    // because export refuses a file that already exists.
    std::filesystem::path out(const std::string& name) const { return runner.dir() / name; }

    // The files in the runner's directory (its home left out).
    std::vector<std::string> dirEntries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(runner.dir())) {
            if (e.path().filename() != "home") names.push_back(e.path().filename());
        }
        // directory_iterator gives entries in no specified order, so they are sorted to make
        // comparison with a fixed list possible.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Query names differ from flag names (--adapter becomes adapter_id, --client becomes
// client_instance_id) and are sorted by the query name. The blank --resource-id and the empty
// --error-code vanish. The other values keep their spaces: " a b " is sent as +a+b+, and the
// client id passes its check despite the leading space. A limit of -3 goes to the server as given.
TEST_F(Audit, ListSendsSortedNonBlankFiltersUntrimmedAndAlwaysTheLimit) {
    server.on("GET", "/api/audit/events", FakeResponse::jsonValue(200, {{"items", json::array()}}));
    okJSON({"audit",    "list",         "--limit",
            "-3",       "--decision",   "deny",
            "--action", " a b ",        "--resource-id",
            "  ",       "--client",     " " + kClient,
            "--since",  kTime,          "--before-timestamp",
            kTime,      "--before-id",  kAudit,
            "--cursor", "c&1",          "--adapter",
            "x",        "--error-code", "",
            "-T",       kTeam});
    auto r = server.lastRequest();
    EXPECT_EQ(r.path, "/api/audit/events?action=+a+b+&adapter_id=x&before_id=" + kAudit +
                          "&before_timestamp=2026-01-02T03%3A04%3A05Z&client_instance_id=+" + kClient +
                          "&cursor=c%261&decision=deny&limit=-3&since=2026-01-02T03%3A04%3A05Z");
    EXPECT_EQ(r.header("X-ZELK-Team-ID"), kTeam);

    // The alias ls uses the same route, and the order of the flags does not matter: limit is given
    // first here but is sent after decision.
    okJSON({"audit", "ls", "--limit", "10", "--decision", "deny"});
    EXPECT_EQ(server.lastRequest().path, "/api/audit/events?decision=deny&limit=10");
}

// An item that is not an object and the next_cursor member both survive here. Plain tail differs,
// since it drops such items and prints nothing but the items member.
TEST_F(Audit, ListPrintsTheResponseUntouched) {
    const json body = {{"items", {event(1), "not an object"}}, {"next_cursor", "c2"}};
    server.on("GET", "/api/audit/events", FakeResponse::jsonValue(200, body));
    EXPECT_EQ(okJSON({"audit", "list"}), body);
}

TEST_F(Audit, FilterChecksFailBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Several cases hold two bad values to pin which check reports first. since is checked before
    // until even when --until is typed first, a missing --before-timestamp is reported before the
    // ids are looked at, and the client id comes before the request id.
    const std::vector<Case> cases = {
        {{"--since", "2026-01-02"},
         R"(audit since must be an RFC3339 timestamp: parsing time "2026-01-02": expected "T" between the date and the time of day)"},
        {{"--until", "x", "--since", "y"},
         R"(audit since must be an RFC3339 timestamp: parsing time "y": cannot parse the year (want YYYY-MM-DDTHH:MM:SS followed by Z or an offset))"},
        {{"--before-timestamp", "2026-01-02T03:04:60Z"},
         R"(audit before-timestamp must be an RFC3339 timestamp: parsing time "2026-01-02T03:04:60Z": second out of range)"},
        {{"--before-id", kAudit}, "audit --before-timestamp is required with --before-id"},
        {{"--before-id", "bad", "--client", "also-bad"}, "audit --before-timestamp is required with --before-id"},
        {{"--client", "api_0123456789abcdef", "--request-id", "bad"},
         "client id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)"},
        {{"--api-instance", "cli_0123456789abcdef"},
         "api-instance id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)"},
        {{"--request-id", "req_short"},
         "request-id id is invalid: zelk_invalid_request: Invalid ZELK id. (invalid_id)"},
        {{"--decision-id", "x"},
         "decision-id id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)"},
        {{"--before-timestamp", kTime, "--before-id", "xlog_0123456789abcdef"},
         "before-id id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)"},
    };
    for (const auto& c : cases) {
        // list and tail share these checks, so the 10 cases give 20 runs, and the count after the
        // loop shows that none of them reached the server.
        for (const char* command : {"list", "tail"}) {
            std::vector<std::string> args = {"audit", command};
            args.insert(args.end(), c.args.begin(), c.args.end());
            fails(args, c.message);
        }
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Audit, ShowTakesTheFlagBeforeTheArgumentAndChecksTheKind) {
    server.on("GET", "/api/audit/events/" + kAudit, FakeResponse::jsonValue(200, event(1)));
    // The flag wins over the positional id and is trimmed before use: the request goes to the path
    // of kAudit, without the spaces around it and without a complaint about aud_ignored.
    EXPECT_EQ(okJSON({"audit", "show", "aud_ignored", "--audit", " " + kAudit + " "}), event(1));
    EXPECT_EQ(okJSON({"audit", "get", kAudit}), event(1));
    fails({"audit", "show"}, "audit id is required");
    fails({"audit", "show", "--audit", "xlog_0123456789abcdef"},
          "audit id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)");
    fails({"audit", "show", "a", "b"}, "accepts at most 1 arg(s), received 2");
    // The two successful calls account for both requests, so the missing id, the wrong prefix and
    // the extra argument were all refused locally.
    EXPECT_EQ(server.requestCount(), 2u);
}

// The answer lists the newest event first. Plain tail drops the 7, which is not an object,
// reverses the rest and leaves out watch_cursor.
TEST_F(Audit, TailWithoutFollowPrintsTheObjectsOldestFirstAndIgnoresFollowSettings) {
    server.on("GET", "/api/audit/events",
              FakeResponse::jsonValue(200, {{"items", {event(3), 7, event(2), event(1)}}, {"watch_cursor", "w"}}));
    // The name follow does not switch following on; that takes the --follow flag. Without it, an
    // interval of 0s and a cursor are accepted, although follow mode refuses both, and
    // --max-events 1 still lets three events through.
    for (const char* name : {"tail", "follow"}) {
        EXPECT_EQ(okJSON({"audit", name, "--interval", "0s", "--max-events", "1", "--cursor", "c"}),
                  json({{"items", {event(1), event(2), event(3)}}}));
    }
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_TRUE(runner.sleeps.empty());
}

// Traces a whole follow run: the window gives 1 and 2, the poll with c1 gives 3 and 4, the first
// poll with c2 gives nothing, and the second one gives 5 and 6. The cap of five events ends the
// run in the middle of that last batch, so 6 is not printed.
TEST_F(Audit, FollowPrintsTheWindowThenEachPollInOrderWaitingOnlyWithoutMore) {
    const std::string base = "/api/audit/events?action=x&limit=5";
    server.on("GET", base, FakeResponse::jsonValue(200, {{"items", {event(2), event(1)}}, {"watch_cursor", "c1"}}));
    // Unlike the window, which is reversed before printing, a poll's items are printed in the
    // order received, here 3 and then 4.
    server.on(
        "GET", "/api/audit/events?action=x&limit=5&watch_cursor=c1",
        FakeResponse::jsonValue(200, {{"items", {event(3), event(4)}}, {"watch_cursor", "c2"}, {"has_more", true}}));
    server.on("GET", "/api/audit/events?action=x&limit=5&watch_cursor=c2",
              FakeResponse::jsonValue(200, {{"items", json::array()}, {"watch_cursor", "c2"}, {"has_more", "true"}}));
    // The unchanged cursor is normal; the string "true" is not more.
    server.on("GET", "/api/audit/events?action=x&limit=5&watch_cursor=c2",
              {FakeResponse::jsonValue(200, {{"items", json::array()}, {"watch_cursor", "c2"}, {"has_more", "true"}}),
               FakeResponse::jsonValue(200, {{"items", {"skip", event(5), event(6)}}, {"watch_cursor", "c3"}})});
    auto r = runner.run({"audit", "tail", "--follow", "--action", "x", "--limit", "5", "--interval", "1500ms",
                         "--max-events", "5", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lineNumbers(r.out), (std::vector<int>{1, 2, 3, 4, 5}));
    // First poll after one interval; none after has_more true; one after the "true" string.
    EXPECT_EQ(runner.sleeps, (std::vector<std::chrono::nanoseconds>{1500ms, 1500ms}));
    // One request for the window, one with c1 and two with c2. A cursor that stays the same is
    // sent again on the next poll.
    EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(Audit, FollowWatchPathDropsPageCursorsKeepsFiltersAndResorts) {
    // Follow refuses page cursors, so the watch path is seen with the filters only.
    server.on("GET", "/api/audit/events?decision=deny&limit=50",
              FakeResponse::jsonValue(200, {{"items", json::array()}, {"watch_cursor", "a b&c"}}));
    // The cursor holds a space and an ampersand, so it has to be encoded as a+b%26c; a raw
    // ampersand would split the query. The filter and the limit of 50, which the command line does
    // not give, are repeated on the poll.
    server.on("GET", "/api/audit/events?decision=deny&limit=50&watch_cursor=a+b%26c",
              FakeResponse::jsonValue(200, {{"items", {event(1)}}, {"watch_cursor", "z"}}));
    // The empty window prints nothing, so the poll's single event is what reaches the cap of 1 and
    // ends the run.
    auto r = runner.run({"audit", "tail", "--follow", "--decision", "deny", "--max-events", "1", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lineNumbers(r.out), std::vector<int>{1});
}

// The window has no watch_cursor, yet both runs succeed: reaching the cap ends the run before a
// cursor is needed. The cap applies after the reversal, so a limit of 3 keeps the oldest events 1,
// 2 and 3 rather than 5, 4 and 3.
TEST_F(Audit, FollowMaxEventsInTheWindowEndsWithoutPollingEvenWhenQuiet) {
    server.on("GET", "/api/audit/events",
              FakeResponse::jsonValue(200, {{"items", {event(5), event(4), event(3), event(2), event(1)}}}));
    auto r = runner.run({"audit", "tail", "--follow", "--max-events", "3", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lineNumbers(r.out), (std::vector<int>{1, 2, 3}));

    // Events hidden by --quiet still count towards the cap. If they did not, this run would go on
    // to look for a cursor and fail.
    r = runner.run({"audit", "tail", "--follow", "--max-events", "5", "--quiet"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_TRUE(runner.sleeps.empty());
}

TEST_F(Audit, FollowCursorFailures) {
    struct Case {
        json cursor;
        bool present;
    };
    // present separates a missing member from a JSON null, which cursor alone could not express.
    // Missing, empty, numeric and null cursors all give the same error.
    for (const auto& c : std::vector<Case>{{nullptr, false}, {"", true}, {7, true}, {nullptr, true}}) {
        json first = {{"items", {event(2), event(1)}}};
        if (c.present) first["watch_cursor"] = c.cursor;
        server.on("GET", "/api/audit/events?limit=50", FakeResponse::jsonValue(200, first));
        auto r = runner.run({"audit", "tail", "--follow", "-o", "json"});
        EXPECT_EQ(r.exitCode, 1);
        // The window is printed before its cursor is checked, so both events reach the output even
        // though the run fails.
        EXPECT_EQ(lineNumbers(r.out), (std::vector<int>{1, 2}));
        EXPECT_EQ(r.err, "audit follow response did not include a watch cursor\n");
    }

    // A poll works the other way round from the window: its cursor is checked before its items are
    // printed. Event 3 therefore does not appear, and the message speaks of a cursor that did not
    // advance.
    json poll = {{"items", {event(3)}}, {"watch_cursor", ""}};
    server.on("GET", "/api/audit/events?limit=50",
              FakeResponse::jsonValue(200, {{"items", {event(1)}}, {"watch_cursor", "c1"}}));
    server.on("GET", "/api/audit/events?limit=50&watch_cursor=c1", FakeResponse::jsonValue(200, poll));
    auto r = runner.run({"audit", "tail", "--follow", "-o", "json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(lineNumbers(r.out), std::vector<int>{1});
    EXPECT_EQ(r.err, "audit follow response did not advance its watch cursor\n");
}

// Each step repairs the problem reported before it, which pins the order: credential, then
// interval, then pagination flags. The first call also has a bad interval but reports the missing
// login, and the second also has a cursor but reports the interval.
TEST_F(Audit, FollowChecksComeAfterTheClientAndBeforeAnyRequest) {
    runner.env.erase("ZELK_SESSION_TOKEN");
    fails({"audit", "tail", "--follow", "--interval", "0s"},
          "operator login is required: run `zelk login`, set ZELK_SESSION_TOKEN, set ZELK_API_KEY, run `zelk api-key "
          "use`, or set ZELK_INTERNAL_TOKEN with ZELK_INTERNAL_ACTOR_USER_ID");
    runner.env["ZELK_SESSION_TOKEN"] = kOperatorSession;
    fails({"audit", "tail", "--follow", "--interval", "-1s", "--cursor", "c"},
          "audit tail --interval must be positive");
    const std::string pagination =
        "audit tail --follow starts from the current result window and cannot use pagination cursors";
    // A cursor of one space is still refused, so this check asks whether a value was given and
    // does not trim it first.
    fails({"audit", "tail", "--follow", "--cursor", " "}, pagination);
    fails({"audit", "tail", "--follow", "--before-timestamp", kTime}, pagination);
    fails({"audit", "follow", "--follow", "--before-timestamp", kTime, "--before-id", kAudit}, pagination);
    EXPECT_EQ(server.requestCount(), 0u);
}

// Event 1 was printed before the poll failed and stays on standard output, while the 403 goes to
// standard error and sets the exit code to 1.
TEST_F(Audit, FollowRequestErrorsEndTheRunAfterWhatWasPrinted) {
    server.on("GET", "/api/audit/events?limit=50",
              FakeResponse::jsonValue(200, {{"items", {event(1)}}, {"watch_cursor", "c1"}}));
    server.on("GET", "/api/audit/events?limit=50&watch_cursor=c1",
              FakeResponse::jsonValue(403, {{"error", {{"code", "forbidden"}, {"message", "no"}}}}));
    auto r = runner.run({"audit", "tail", "--follow", "-o", "json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(lineNumbers(r.out), std::vector<int>{1});
    EXPECT_EQ(r.err, "control plane returned 403 Forbidden: forbidden: no\n");
}

// ---- exports ----

TEST_F(Audit, ExportWritesANewPrivateFileAndReportsFormatAndTruncation) {
    // The parent directory is created beforehand. The relative --output-file is resolved against
    // the runner's directory and reported in its normalized form, so ./out//a.csv becomes
    // out/a.csv.
    std::filesystem::create_directory(out("out"));
    server.on(
        "GET", "/api/audit/events/export",
        FakeResponse::text(200, "id,action\n1,a\n", "text/csv").withHeader("X-ZELK-Audit-Export-Truncated", "true"));
    auto r = runner.run({"audit", "export", "--output-file", "./out//a.csv", "--format", "ndjson", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(json::parse(r.out),
              json({{"status", "downloaded"}, {"format", "csv"}, {"truncated", true}, {"output_file", "out/a.csv"}}))
        << "the format comes from the answer";
    EXPECT_EQ(readFile(runner.dir() / "out/a.csv"), "id,action\n1,a\n");
    struct stat st {};
    ASSERT_EQ(::stat((runner.dir() / "out/a.csv").c_str(), &st), 0);
    // The mask removes the file type bits of st_mode and leaves the permissions: read and write
    // for the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto req = server.lastRequest();
    EXPECT_EQ(req.path, "/api/audit/events/export?format=ndjson");
    // Comparing the full list of names also catches an unexpected extra header, such as a team
    // header when no team was chosen.
    EXPECT_EQ(req.headerNames(), (std::vector<std::string>{"authorization", "host"}));
}

TEST_F(Audit, ExportFormatAndTruncationFollowTheAnswerExactly) {
    struct Case {
        std::string contentType, truncated, format;
        bool isTruncated;
    };
    // Truncation needs the exact value true, so True counts as not truncated. application/x-ndjson
    // is reported as ndjson, while application/NDJSON and a missing content type are reported as
    // csv.
    const std::vector<Case> cases = {
        {"application/x-ndjson", "True", "ndjson", false},
        {"application/NDJSON", "true ", "csv", true},  // header values arrive trimmed
        {"", "", "csv", false},
    };
    // Each case needs a name of its own, because a second export to the same path would be
    // refused.
    const std::vector<std::string> files = {"f0", "f1", "f2"};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        auto answer = FakeResponse::text(200, "x", c.contentType);
        // An empty contentType stands for an answer without that header. Clearing has to come
        // before the truncation header is added, or it would remove that one too.
        if (c.contentType.empty()) answer.headers.clear();
        if (!c.truncated.empty()) answer.withHeader("X-ZELK-Audit-Export-Truncated", c.truncated);
        server.on("GET", "/api/audit/events/export", answer);
        auto got = okJSON({"audit", "export", "--output-file", out(files[i]).string()});
        EXPECT_EQ(got["format"], c.format) << c.contentType;
        EXPECT_EQ(got["truncated"], c.isTruncated) << c.truncated;
    }
}

// The format is appended after the sorted filters, which is why it follows since although it comes
// earlier in the alphabet. It is csv when no --format is given.
TEST_F(Audit, ExportPathsSortTheFiltersAndPutTheFormatLast) {
    server.on("GET", "/api/audit/events/export", FakeResponse::text(200, "x"));
    server.on("GET", "/api/account/audit-events/export", FakeResponse::text(200, "x"));
    okJSON({"audit", "export", "--output-file", out("a").string(), "--since", kTime, "--action", "z z", "--resource-id",
            " "});
    EXPECT_EQ(server.lastRequest().path,
              "/api/audit/events/export?action=z+z&since=2026-01-02T03%3A04%3A05Z&format=csv");
    okJSON({"audit", "account", "export", "--output-file", out("b").string()});
    EXPECT_EQ(server.lastRequest().path, "/api/account/audit-events/export?format=csv");
    // Account exports keep a blank filter: an --action of one space is sent as +, whereas the
    // blank --resource-id of the audit export above is dropped.
    okJSON({"audit", "account", "export", "--output-file", out("c").string(), "--api-key", "k", "--action", " ",
            "--format", "ndjson"});
    EXPECT_EQ(server.lastRequest().path, "/api/account/audit-events/export?action=+&api_key_id=k&format=ndjson");
}

TEST_F(Audit, ExportInputChecksInTheirOrder) {
    // Every call carries the earlier faults' successors, so the message shows which check runs
    // first: timestamps, then the output file, then the format. The format has to match in case as
    // well, so CSV is refused.
    fails(
        {"audit", "export", "--output-file", "   ", "--since", "x", "--format", "xml"},
        R"(audit since must be an RFC3339 timestamp: parsing time "x": cannot parse the year (want YYYY-MM-DDTHH:MM:SS followed by Z or an offset))");
    fails({"audit", "export", "--output-file", "   ", "--format", "xml"}, "audit export requires --output-file");
    fails({"audit", "export", "--output-file", "f", "--format", "CSV"}, "format must be csv or ndjson");
    fails({"audit", "export", "--output-file", "f", "--client", "bad"},
          "client id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)");
    // Without the flag, the account export reports the missing file first. With three spaces as
    // the name, that check passes and the bad format is reported instead.
    fails({"audit", "account", "export", "--format", "xml"}, "audit account export requires --output-file");
    fails({"audit", "account", "export", "--output-file", "   ", "--format", "xml"}, "format must be csv or ndjson");
    EXPECT_EQ(server.requestCount(), 0u);
    // Three spaces pass the account export's check (it does not trim) and name a new file.
    server.on("GET", "/api/account/audit-events/export", FakeResponse::text(200, "x"));
    runner.run({"audit", "account", "export", "--output-file", "   "});
    EXPECT_EQ(server.requestCount(), 1u);
}

// Besides the old content, the directory listing is compared, so a temporary file left next to the
// existing one would also fail the test.
TEST_F(Audit, ExportNeverTouchesAnExistingFile) {
    const std::string existing = writeFile("taken.csv", "keep me");
    server.on("GET", "/api/audit/events/export", FakeResponse::text(200, "new bytes"));
    fails({"audit", "export", "--output-file", existing}, "open " + existing + ": file exists");
    EXPECT_EQ(readFile(existing), "keep me");
    EXPECT_EQ(dirEntries(), std::vector<std::string>{"taken.csv"});
}

TEST_F(Audit, ExportFailuresLeaveNoFile) {
    struct Case {
        FakeResponse answer;
        std::string message;
    };
    const std::string big(2 * 1024 * 1024, 'e');
    // The expected message for the 2 MiB error body keeps its first 512 bytes and then a marker,
    // so a huge answer cannot flood the terminal.
    std::string cut = "control plane returned 500 Internal Server Error: ";
    cut.append(512, 'e');
    cut += "...[truncated]";
    // An empty message means that the wording is not checked. That is the case for the connection
    // that breaks off in the middle of a body, where the exit code and the missing file are what
    // count. The 403 has no message member, so its reason is shown in that place.
    const std::vector<Case> cases = {
        {FakeResponse::jsonValue(403, {{"error", {{"code", "forbidden"}, {"reason", "logs_export"}}}}),
         "control plane returned 403 Forbidden: forbidden: logs_export"},
        {FakeResponse::text(404, "gone"), "control plane returned 404 Not Found: gone"},
        {FakeResponse::text(500, big), cut},
        {FakeResponse::closeMidBody("id,action\n1,"), ""},
    };
    for (const auto& c : cases) {
        server.on("GET", "/api/audit/events/export", c.answer);
        auto r = runner.run({"audit", "export", "--output-file", out("x.csv").string()});
        EXPECT_EQ(r.exitCode, 1);
        if (!c.message.empty()) {
            EXPECT_EQ(r.err, c.message + "\n");
        }
        EXPECT_EQ(r.out, "");
        // The list must be empty, which rules out a partly written x.csv as well as a leftover
        // under another name.
        EXPECT_EQ(dirEntries(), std::vector<std::string>{}) << r.err;
    }
}

TEST_F(Audit, ExportFollowsRedirectsWritingOnlyTheFinalBodyAndDroppingCredentialsElsewhere) {
    // A second server gives the last redirect a different origin. The first redirect stays on the
    // same server and the second one leaves it.
    FakeServer storage;
    storage.on("GET", "/objects/1", FakeResponse::text(200, "final,body\n", "application/x-ndjson"));
    auto moved = FakeResponse::redirect(302, "/api/audit/events/export-moved");
    // The redirect bodies have text of their own, so the file comparison below would fail if
    // either were written before the final body.
    moved.body = "moved here";
    auto away = FakeResponse::redirect(307, storage.url() + "/objects/1");
    away.body = "see storage";
    server.on("GET", "/api/audit/events/export", moved);
    server.on("GET", "/api/audit/events/export-moved", away);
    auto got = okJSON({"audit", "export", "-T", kTeam, "--output-file", out("r.ndjson").string()});
    EXPECT_EQ(got["format"], "ndjson");
    EXPECT_EQ(readFile(out("r.ndjson")), "final,body\n");
    // The last request to the first server is the redirected one, so these two lines show that
    // credential and team survive a redirect within the same origin. The storage server gets
    // nothing but the host header.
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer operator-session");
    EXPECT_EQ(server.lastRequest().header("X-ZELK-Team-ID"), kTeam);
    EXPECT_EQ(storage.lastRequest().headerNames(), std::vector<std::string>{"host"});
}

// With the session gone, the internal token and the acting user id travel in headers of their own,
// and no Authorization header is sent.
TEST_F(Audit, ExportSendsTheInternalCredentialWhenNoSessionExists) {
    runner.env.erase("ZELK_SESSION_TOKEN");
    runner.env["ZELK_INTERNAL_TOKEN"] = "internal";
    runner.env["ZELK_INTERNAL_ACTOR_USER_ID"] = "usr_0123456789abcdef";
    server.on("GET", "/api/account/audit-events/export", FakeResponse::text(200, "x"));
    okJSON({"audit", "account", "export", "--output-file", out("i").string()});
    auto req = server.lastRequest();
    EXPECT_EQ(req.header("X-ZELK-Internal-Credential"), "internal");
    EXPECT_EQ(req.header("X-ZELK-Actor-User-ID"), "usr_0123456789abcdef");
    EXPECT_FALSE(req.hasHeader("Authorization"));
}

// ---- account ----

TEST_F(Audit, AccountListsShowsAndRefusesDotIDs) {
    server.on("GET", "/api/account/audit-events", FakeResponse::jsonValue(200, {{"items", json::array()}}));
    // Bare account acts as its list command. Unlike audit list, it sends a blank filter: the
    // cursor of one space arrives as +.
    okJSON({"audit", "account", "--limit", "7", "--action", " x ", "--since", kTime, "--cursor", " "});
    EXPECT_EQ(server.lastRequest().path,
              "/api/account/audit-events?action=+x+&cursor=+&limit=7&since=2026-01-02T03%3A04%3A05Z");
    EXPECT_FALSE(server.lastRequest().hasHeader("X-ZELK-Team-ID"));
    fails(
        {"audit", "account", "--until", "2026-01-02T03:04:05"},
        R"(audit until must be an RFC3339 timestamp: parsing time "2026-01-02T03:04:05": missing time zone (Z or an offset such as +02:00))");

    // The id becomes one path segment, so its slash is sent as %2F and its space as %20, not as
    // the + used in queries. A bare .. is refused because in a URL path it means the parent
    // segment.
    server.on("GET", "/api/account/audit-events/a%2Fb%20c", FakeResponse::jsonValue(200, event(1)));
    EXPECT_EQ(okJSON({"audit", "account", "show", "a/b c"}), event(1));
    fails({"audit", "account", "get", ".."}, "audit event id is invalid: \"..\" is not an id");
    fails({"audit", "account", "show", ""}, "audit event id is required");
    fails({"audit", "account", "show"}, "accepts 1 arg(s), received 0");
    EXPECT_EQ(server.requestCount(), 2u);
}

}  // namespace
