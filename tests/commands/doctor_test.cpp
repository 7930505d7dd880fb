/*
 * Checks `doctor`, which probes four Control Plane routes, plus the Data Plane when ZELK_ADMIN_URL
 * is set, and turns the answers into one report. Tests usually call programHealthy() first and
 * then override single routes, because a later answer replaces an earlier one. They run the
 * command through CommandRunner, FakeContext or the real binary and compare report, exit status
 * and recorded requests. Checks are addressed by position, so their order matters: readyz,
 * version, auth_config, adapters, admin_readyz.
 */
#include "commands/doctor.h"

#include <gtest/gtest.h>

#include <map>

#include "support/fake_context.h"
#include "support/fake_server.h"
#include "support/runner.h"

namespace zelk::commands {
namespace {

using testing::CommandRunner;
using testing::FakeContext;
using testing::FakeResponse;
using testing::FakeServer;

// These answers pass although they are not tidy: readyz says "degraded", the auth configuration
// has an empty body and one adapter has no id. The expected document in the first test depends on
// each of these details, so changing one here means changing it there.
void programHealthy(FakeServer& server) {
    server.on("GET", "/api/system/readyz",
              FakeResponse::json(200, R"({"status":"degraded","store":"postgres","schema_version":42,"extra":1})"));
    server.on("GET", "/api/system/version",
              FakeResponse::json(200, R"({"version":"1.2.3","schema_version":42,"clickhouse_schema_version":7})"));
    server.on("GET", "/api/auth/config", FakeResponse::empty(200));
    server.on("GET", "/api/adapters",
              FakeResponse::json(200, R"([{"id":"general"},{"name":"no id"},{"id":"github"}])"));
}

TEST(Doctor, HealthyControlPlaneGivesTheDocument) {
    FakeServer server;
    programHealthy(server);
    CommandRunner runner;
    auto result = runner.run({"--output", "json", "--server", server.url() + "//", "doctor"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");

    auto doc = nlohmann::json::parse(result.out);
    // A field that a successful answer does not carry is reported as null, not left out. Of the
    // three adapters, the one without an id is not counted, which gives 2. The top-level
    // clickhouse_schema_version is 7 from the version answer, though the readyz check shows null
    // for it. Unknown keys such as `extra` are dropped.
    const nlohmann::json want = {
        {"status", "ok"},
        {"mode", "http"},
        {"base_url", server.url()},
        {"version", "1.2.3"},
        {"schema_version", 42},
        {"clickhouse_schema_version", 7},
        {"clickhouse_access_log_schema", nullptr},
        {"auth_mode", nullptr},
        {"adapter_count", 2},
        {"adapters", {"general", "github"}},
        {"checks",
         {{{"name", "readyz"},
           {"status", "ok"},
           {"data",
            {{"store", "postgres"},
             {"schema_version", 42},
             {"migration_table", nullptr},
             {"clickhouse_schema_version", nullptr},
             {"clickhouse_migration_table", nullptr},
             {"clickhouse_access_log_schema", nullptr}}}},
          {{"name", "version"},
           {"status", "ok"},
           {"data",
            {{"version", "1.2.3"},
             {"schema_version", 42},
             {"clickhouse_schema_version", 7},
             {"clickhouse_migration_table", nullptr},
             {"clickhouse_access_log_schema", nullptr}}}},
          {{"name", "auth_config"}, {"status", "ok"}, {"data", {{"mode", nullptr}}}},
          {{"name", "adapters"}, {"status", "ok"}, {"data", {{"count", 2}, {"ids", {"general", "github"}}}}}}},
    };
    EXPECT_EQ(doc, want);

    // One slash between base and path, no credential, no Team.
    for (const auto& req : server.requests()) {
        // rfind with position 0 can match only at the start, so this is a prefix test. If the
        // slashes after the base URL were kept, the path would begin with "//".
        EXPECT_EQ(req.path.rfind("/api/", 0), 0u) << req.path;
        EXPECT_FALSE(req.hasHeader("Authorization"));
        EXPECT_FALSE(req.hasHeader("X-ZELK-Team-ID"));
    }
    EXPECT_EQ(server.requestCount(), 4u);
}

TEST(Doctor, FailedChecksAreReportedAndFailTheCommand) {
    FakeServer server;
    programHealthy(server);
    // Three different failures: an error status with a structured body, valid JSON of the wrong
    // type, and a body that is not JSON. The adapters route stays healthy.
    server.on("GET", "/api/system/readyz",
              FakeResponse::json(503, R"({"error":{"code":"zelk_unavailable","message":"store down"}})"));
    server.on("GET", "/api/system/version", FakeResponse::json(200, "[1]"));
    server.on("GET", "/api/auth/config", FakeResponse::text(200, "not json"));
    CommandRunner runner;
    runner.env["ZELK_API_BASE"] = server.url();
    // A session is available in the environment, so the missing Authorization header below shows
    // that doctor does not use it.
    runner.env["ZELK_SESSION_TOKEN"] = "must-not-be-sent";

    // The full report still goes to standard output when checks fail; standard error gets only the
    // summary line.
    auto result = runner.run({"--output", "json", "doctor"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "zelk doctor found failed checks\n");
    auto doc = nlohmann::json::parse(result.out);
    EXPECT_EQ(doc["status"], "error");
    const auto& checks = doc["checks"];
    ASSERT_EQ(checks.size(), 4u);
    EXPECT_EQ(checks[0]["detail"], "control plane returned 503 Service Unavailable: zelk_unavailable: store down");
    EXPECT_EQ(checks[1]["detail"], "/api/system/version returned JSON array, want object");
    // Only the start is compared, since the JSON parser's own wording follows.
    EXPECT_EQ(checks[2]["detail"].get<std::string>().rfind("/api/auth/config returned invalid JSON: ", 0), 0u);
    EXPECT_EQ(checks[3]["status"], "ok");
    EXPECT_FALSE(checks[0].contains("data"));
    // Values from a failed check are left out of the document, unlike the nulls of a check that
    // passed without the field.
    for (const char* absent : {"version", "schema_version", "auth_mode"}) EXPECT_FALSE(doc.contains(absent)) << absent;
    // One failed check does not hold back what the others found.
    EXPECT_EQ(doc["adapter_count"], 2);
    for (const auto& req : server.requests()) EXPECT_FALSE(req.hasHeader("Authorization"));

    // Quiet: nothing printed, still a failure.
    auto quiet = runner.run({"--quiet", "doctor"});
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(quiet.out, "");
}

TEST(Doctor, HumanOutputIsADocument) {
    FakeServer server;
    programHealthy(server);
    CommandRunner runner;
    runner.env["ZELK_API_BASE"] = server.url();
    auto result = runner.run({"doctor"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("1.2.3"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("general, github"), std::string::npos) << result.out;
}

TEST(Doctor, DataPlaneProbeUsesTheAdminURL) {
    FakeServer controlPlane;
    programHealthy(controlPlane);
    FakeServer dataPlane;
    dataPlane.on("GET", "/readyz", FakeResponse::json(200, R"({"status":"ready","other":1})"));
    CommandRunner runner;
    runner.env["ZELK_API_BASE"] = controlPlane.url();
    runner.env["ZELK_ADMIN_URL"] = " http://0.0.0.0:" + std::to_string(dataPlane.port()) + "/ ";

    auto result = runner.run({"--output", "json", "doctor"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto doc = nlohmann::json::parse(result.out);
    EXPECT_EQ(doc["admin_url"], dataPlane.url());
    // The Data Plane check comes after the four Control Plane ones, at index 4, and keeps only
    // `status` from the answer.
    EXPECT_EQ(doc["checks"][4],
              (nlohmann::json{{"name", "admin_readyz"}, {"status", "ok"}, {"data", {{"status", "ready"}}}}));
    EXPECT_EQ(dataPlane.requests("GET", "/readyz").size(), 1u);

    // A blank value counts as unset: the check disappears from the list instead of being reported
    // as skipped.
    runner.env["ZELK_ADMIN_URL"] = "   ";
    auto skipped = nlohmann::json::parse(runner.run({"--output", "json", "doctor"}).out);
    EXPECT_FALSE(skipped.contains("admin_url"));
    EXPECT_EQ(skipped["checks"].size(), 4u);
}

TEST(Doctor, DataPlaneURLReplacesOnlyWildcardHosts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://[::]:8081", "http://127.0.0.1:8081"},
        {"http://0.0.0.0/admin//", "http://127.0.0.1/admin"},
        {"https://dp.example.com:9443/", "https://dp.example.com:9443"},
        {"http://localhost:8081", "http://localhost:8081"},
        {"http://%zz", "http://%zz"},  // does not parse: returned as given, the probe reports it
        {"", ""},
    };
    for (const auto& c : cases) {
        FakeContext f;
        f.env["ZELK_ADMIN_URL"] = c.first;
        EXPECT_EQ(doctorDataPlaneURL(f.ctx, "ZELK_ADMIN_URL"), c.second) << c.first;
    }
}

TEST(Doctor, CommandErrorsComeBeforeAnyProbe) {
    CommandRunner runner;
    // No server comes from the flags, the environment or the configuration, so the command stops
    // with an error and prints no report.
    auto none = runner.run({"doctor"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err, "doctor requires ZELK_API_BASE, --server, or a server configured with `zelk context set`\n");
    EXPECT_EQ(none.out, "");

    // "port" is not a number, so the URL fails to parse before any request is made.
    auto invalid = runner.run({"--server", "http://host:port", "doctor"});
    EXPECT_EQ(invalid.exitCode, 1);
    EXPECT_EQ(invalid.err.rfind("doctor server URL is invalid: parse ", 0), 0u) << invalid.err;
}

TEST(Doctor, StalledProbesEndAtTheLimit) {
    FakeServer server;
    programHealthy(server);
    server.on("GET", "/api/system/readyz", FakeResponse::stall());
    server.on("GET", "/api/adapters", FakeResponse::closeMidBody());
    // Calls doctor() directly, because that is where the time limit can be passed in; 100 ms keeps
    // the test short.
    FakeContext f;
    f.ctx.flags.output = "json";
    f.ctx.flags.server = server.url();

    Status status = doctor(f.ctx, std::chrono::milliseconds(100));
    ASSERT_FALSE(status.ok());
    auto doc = nlohmann::json::parse(f.out.str());
    EXPECT_NE(doc["checks"][0]["detail"].get<std::string>().find("request timed out after 100ms"), std::string::npos);
    // The version probe comes after the stalled one and still succeeds, so one timeout does not
    // use up the time of later checks.
    EXPECT_EQ(doc["checks"][1]["status"], "ok");
    EXPECT_EQ(doc["checks"][3]["status"], "error");
}

// The real process: broken answers end in exit status 1 and one line of error.
TEST(Doctor, BinaryExitsOneOnBrokenAnswers) {
    FakeServer server;
    for (const char* path : {"/api/system/readyz", "/api/system/version", "/api/auth/config", "/api/adapters"}) {
        server.on("GET", path, FakeResponse::closeMidBody());
    }
    CommandRunner runner;
    // ZELK_HOME points at the runner's directory, so the process does not pick up the
    // configuration of whoever runs the tests.
    auto result =
        testing::runBinary({"doctor"}, {{"ZELK_HOME", runner.home().string()}, {"ZELK_API_BASE", server.url()}});
    EXPECT_EQ(result.exitCode, 1);
    // Four failed checks still give a single error line; the details are in the report on standard
    // output.
    EXPECT_EQ(result.err, "zelk doctor found failed checks\n");
    EXPECT_NE(result.out.find("Status: error"), std::string::npos) << result.out;
}

TEST(Doctor, ReportNeverShowsThePasswordOfAServerURL) {
    FakeServer server;
    programHealthy(server);
    CommandRunner runner;
    // Cuts the scheme off the server's URL and puts it back with a user name and password in front
    // of the host.
    const std::string withPassword = "http://ops:hunter2@" + server.url().substr(std::string("http://").size());
    runner.env["ZELK_ADMIN_URL"] = withPassword;
    // The exit status is not asserted: programHealthy() sets no /readyz route for the admin probe.
    // What counts is that neither stream shows the password.
    auto result = runner.run({"--output", "json", "--server", withPassword, "doctor"});
    EXPECT_EQ(result.out.find("hunter2"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("hunter2"), std::string::npos) << result.err;
    auto doc = nlohmann::json::parse(result.out);
    // User name and password are both removed from the reported addresses, which leaves the plain
    // server URL.
    EXPECT_EQ(doc["base_url"], server.url());
    EXPECT_EQ(doc["admin_url"], server.url());
}

}  // namespace
}  // namespace zelk::commands
