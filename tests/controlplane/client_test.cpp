#include "controlplane/client.h"
#include "controlplane/redaction.h"

#include <gtest/gtest.h>

#include <map>

#include "store/settings.h"
#include "support/fake_context.h"
#include "support/fake_server.h"
#include "support/runner.h"
#include "util/text.h"

namespace zelk::controlplane {
namespace {

using testing::FakeResponse;
using testing::FakeServer;

constexpr const char* kTeam = "team_0123456789abcdefgh";
constexpr const char* kUser = "usr_0123456789abcdefgh";

// A fake environment whose home holds no files, whatever `env` is set to: no configuration or
// secret file of the machine is ever read.
struct TestContext : testing::FakeContext {
    TestContext() {
        ctx.lookupEnv = [lookup = ctx.lookupEnv](std::string_view name) -> std::optional<std::string> {
            if (name == "ZELK_HOME") return std::string("/nonexistent/zelk-test-home");
            return lookup(name);
        };
    }
};

Result<CLIHTTPClient> clientFor(TestContext& t, const FakeServer& server, std::string owner = "") {
    t.env["ZELK_API_BASE"] = server.url();
    return newCLIHTTPClientForTeamAuth(t.ctx, owner, true);
}

TEST(ControlPlaneClient, SendsExactlyTheHeaderTable) {
    FakeServer server;
    server.on("GET", "/api/clients", FakeResponse::json(200, R"({"items":[]})"));
    server.on("POST", "/api/clients", FakeResponse::json(201, R"({"id":"x"})"));

    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        std::string idempotencyKey;
        bool withBody;
        std::map<std::string, std::string> want;  // lower-case name → value; Host is always there
    };
    const std::vector<Case> cases = {
        {"session and team, GET",
         {{"ZELK_SESSION_TOKEN", "tok"}, {"ZELK_TEAM_ID", kTeam}},
         "",
         false,
         {{"authorization", "Bearer tok"}, {"x-zelk-team-id", kTeam}}},
        {"api key with body and idempotency key",
         {{"ZELK_API_KEY", "key1"}},
         "idem-1",
         true,
         {{"authorization", "Bearer key1"},
          {"content-type", "application/json"},
          {"idempotency-key", "idem-1"},
          {"content-length", "12"}}},
        {"internal credential with actor",
         {{"ZELK_INTERNAL_TOKEN", "internal"}, {"ZELK_INTERNAL_ACTOR_USER_ID", kUser}},
         "",
         false,
         {{"x-zelk-internal-credential", "internal"}, {"x-zelk-actor-user-id", kUser}}},
        {"session wins over internal credential",
         {{"ZELK_SESSION_TOKEN", "tok"}, {"ZELK_INTERNAL_TOKEN", "internal"}, {"ZELK_INTERNAL_ACTOR_USER_ID", kUser}},
         "",
         false,
         {{"authorization", "Bearer tok"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestContext t;
        t.env = c.env;
        auto client = clientFor(t, server);
        ASSERT_TRUE(client.ok()) << client.error().message();
        client->idempotencyKey = c.idempotencyKey;
        auto got = c.withBody ? client->post("/api/clients", Json{{"name", "a"}}) : client->get("/api/clients");
        ASSERT_TRUE(got.ok()) << got.error().message();

        auto req = server.lastRequest();
        std::map<std::string, std::string> sent;
        for (const auto& name : req.headerNames()) {
            if (name != "host") sent[name] = req.header(name);
        }
        EXPECT_EQ(sent, c.want);
        if (c.withBody) {
            EXPECT_EQ(req.body, R"({"name":"a"})");
        }
    }
}

TEST(ControlPlaneClient, DecodesSuccessBodies) {
    FakeServer server;
    server.on("DELETE", "/api/x", FakeResponse::empty(204));
    server.on("GET", "/api/list", FakeResponse::json(200, R"([1,2])"));
    server.on("GET", "/api/blank", FakeResponse::text(200, "  \n"));
    TestContext t;
    t.env["ZELK_SESSION_TOKEN"] = "tok";
    auto client = clientFor(t, server);
    ASSERT_TRUE(client.ok());

    auto deleted = client->doJSON("DELETE", "/api/x", std::nullopt);
    ASSERT_TRUE(deleted.ok()) << deleted.error().message();
    EXPECT_EQ(*deleted, Json::object());
    EXPECT_EQ(server.lastRequest().body, "");
    EXPECT_FALSE(server.lastRequest().hasHeader("Content-Type"));

    auto list = client->get("/api/list");
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(*list, (Json{{"items", {1, 2}}}));

    auto blank = client->get("/api/blank");
    ASSERT_TRUE(blank.ok());
    EXPECT_EQ(*blank, Json::object());
}

TEST(ControlPlaneClient, PathIsAppendedUnchanged) {
    FakeServer server;
    server.on("GET", "/prefix/api/clients/cli_a%2Fb?cursor=x%20y", FakeResponse::json(200, "{}"));
    TestContext t;
    t.env["ZELK_SESSION_TOKEN"] = "tok";
    t.ctx.flags.server = server.url() + "/prefix//";
    auto client = newCLIHTTPClient(t.ctx);
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client->baseURL, server.url() + "/prefix");
    ASSERT_TRUE(client->get("/api/clients/cli_a%2Fb?cursor=x%20y").ok());
    EXPECT_EQ(server.lastRequest().path, "/prefix/api/clients/cli_a%2Fb?cursor=x%20y");
}

TEST(ControlPlaneClient, DotSegmentsGoOutUnchanged) {
    FakeServer server;
    TestContext t;
    t.env["ZELK_SESSION_TOKEN"] = "tok";
    t.ctx.flags.server = server.url();
    auto client = newCLIHTTPClient(t.ctx);
    ASSERT_TRUE(client.ok());
    for (const std::string path :
         {"/api/adapters/../api-keys", "/api/adapters/./x", "/api/adapters/..", "/api/a/%2e%2e/b"}) {
        (void)client->get(path);
        EXPECT_EQ(server.lastRequest().path, path);
    }
}

TEST(ControlPlaneClient, ConstructionErrors) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        std::string owner;
        std::string wantPrefix;
    };
    const std::vector<Case> cases = {
        {"no server",
         {{"ZELK_SESSION_TOKEN", "tok"}},
         "",
         "ZELK_API_BASE or --server is required for HTTP Control Plane mode"},
        {"not a URL",
         {{"ZELK_API_BASE", "example.com"}, {"ZELK_SESSION_TOKEN", "tok"}},
         "",
         "Control Plane server URL must be valid: "},
        {"bad team flag",
         {{"ZELK_API_BASE", "http://127.0.0.1:1"}, {"ZELK_SESSION_TOKEN", "tok"}},
         "cli_0123456789abcdefgh",
         "team id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)"},
        {"bad team env",
         {{"ZELK_API_BASE", "http://127.0.0.1:1"}, {"ZELK_TEAM_ID", "team_short"}},
         "",
         "team id is invalid: "},
        {"no credential",
         {{"ZELK_API_BASE", "http://127.0.0.1:1"}},
         "",
         "operator login is required: run `zelk login`, set ZELK_SESSION_TOKEN, set ZELK_API_KEY, run `zelk api-key "
         "use`, or set ZELK_INTERNAL_TOKEN with ZELK_INTERNAL_ACTOR_USER_ID"},
        {"internal without actor",
         {{"ZELK_API_BASE", "http://127.0.0.1:1"}, {"ZELK_INTERNAL_TOKEN", "i"}},
         "",
         "ZELK_INTERNAL_ACTOR_USER_ID is required when using ZELK_INTERNAL_TOKEN"},
        {"internal with bad actor",
         {{"ZELK_API_BASE", "http://127.0.0.1:1"},
          {"ZELK_INTERNAL_TOKEN", "i"},
          {"ZELK_INTERNAL_ACTOR_USER_ID", "bob"}},
         "",
         "user id is invalid: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestContext t;
        t.env = c.env;
        auto client = newCLIHTTPClientForTeamAuth(t.ctx, c.owner, true);
        ASSERT_FALSE(client.ok());
        EXPECT_EQ(client.error().message().rfind(c.wantPrefix, 0), 0u) << client.error().message();
    }
}

TEST(ControlPlaneClient, StoredSessionWinsOverApiKeyAndInternalCredential) {
    FakeServer server;
    testing::CommandRunner home;  // a temporary home for the secret file
    testing::FakeContext f;
    f.env = {{"ZELK_HOME", home.home().string()},
             {"ZELK_API_BASE", server.url()},
             {"ZELK_API_KEY", "env-key"},
             {"ZELK_INTERNAL_TOKEN", "internal"}};
    Context& ctx = f.ctx;
    store::Settings settings = store::loadSettings(ctx);
    ASSERT_TRUE(store::saveCLISessionToken(settings, server.url(), "stored-session").ok());

    auto client = newCLIHTTPClient(ctx);
    ASSERT_TRUE(client.ok()) << client.error().message();
    EXPECT_EQ(client->sessionToken, "stored-session");
    EXPECT_EQ(client->headers(false), (HeaderList{{"Authorization", "Bearer stored-session"}}));
}

TEST(ControlPlaneClient, WithoutRequiredCredentialSendsOnlyActor) {
    FakeServer server;
    server.on("POST", "/api/auth/cli/start", FakeResponse::json(200, "{}"));
    TestContext t;
    t.env = {{"ZELK_API_BASE", server.url()}, {"ZELK_INTERNAL_TOKEN", "i"}, {"ZELK_INTERNAL_ACTOR_USER_ID", kUser}};
    auto client = newCLIHTTPClientForTeamAuth(t.ctx, "", false);
    ASSERT_TRUE(client.ok()) << client.error().message();
    ASSERT_TRUE(client->post("/api/auth/cli/start", Json::object()).ok());
    auto req = server.lastRequest();
    EXPECT_FALSE(req.hasHeader("X-ZELK-Internal-Credential"));
    EXPECT_FALSE(req.hasHeader("Authorization"));
    EXPECT_EQ(req.header("X-ZELK-Actor-User-ID"), kUser);
}

TEST(ControlPlaneErrors, FormatsEnvelopeAndPlainBodies) {
    struct Case {
        std::string status;
        std::string body;
        std::string want;
    };
    const std::string upgrade = "remove an unused resource or ask the Team Owner to upgrade";
    const std::vector<Case> cases = {
        {"404 Not Found", "  ", "control plane returned 404 Not Found"},
        {"500 Internal Server Error", "upstream failed\n",
         "control plane returned 500 Internal Server Error: upstream failed"},
        {"402 Payment Required",
         R"({"error":{"code":"zelk_limit","message":"Too many clients.","reason":"client_limit_reached","request_id":"req_1"}})",
         "control plane returned 402 Payment Required: zelk_limit: client_limit_reached: Too many clients.: "
         "request_id=req_1: recovery=" +
             upgrade},
        {"403 Forbidden",
         R"({"error":{"code":"C","message":"M","reason":" team_subscription_required ","request_id":"R","decision_id":"dec_1"}})",
         "control plane returned 403 Forbidden: C:  team_subscription_required : M: request_id=R: decision_id=dec_1: "
         "recovery=run 'zelk team status' to inspect Free allocation and access state, then upgrade this Team or free "
         "the eligible allocation in the Web console"},
        // An envelope is shown field by field, unredacted, line breaks kept.
        {"400 Bad Request", R"({"error":{"code":"bad","message":"line1\nline2 password=hunter2"}})",
         "control plane returned 400 Bad Request: bad: line1\nline2 password=hunter2"},
        // No code: not an envelope, so the body is redacted.
        {"401 Unauthorized", R"({"error":{"message":"Bearer abc.def"}})",
         R"(control plane returned 401 Unauthorized: {"error":{"message":"Bearer [redacted]"}})"},
        // A member of the wrong type: not the envelope either.
        {"409 Conflict", R"({"error":{"code":"C","message":{"secret":"x"}}})",
         R"(control plane returned 409 Conflict: {"error":{"code":"C","message":{"secret":"[redacted]"}}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatControlPlaneError(c.status, c.body).message(), c.want);
    }
}

TEST(ControlPlaneErrors, RedactsSecretsFromNonEnvelopeBodies) {
    struct Case {
        std::string body;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"denied for bearer eyJhbGciOi.JIUzI1-NiJ9/x+y= please", "denied for Bearer [redacted] please"},
        {"token zelk_cat_AbC123._~+/=- leaked", "token zelk_cat_[redacted] leaked"},
        {R"({"password":"hunter2","user":"bob"})", R"({"password":"[redacted]","user":"bob"})"},
        {"api_key=abc123, access-key: 'xyz' client_secret=s3 Credential: c1}",
         "api_key=[redacted], access-key: '[redacted]' client_secret=[redacted] Credential: [redacted]}"},
        {"line one\nline \x1b[31mtwo\xff", "line one line  [31mtwo\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizeControlPlaneErrorBody(c.body), c.want) << c.body;
    }

    // Redaction happens before the cut, and the cut keeps 512 bytes.
    const std::string longBody = "Bearer " + std::string(600, 'a');
    EXPECT_EQ(sanitizeControlPlaneErrorBody(longBody), "Bearer [redacted]");
    const std::string plain(600, 'b');
    EXPECT_EQ(sanitizeControlPlaneErrorBody(plain), std::string(512, 'b') + "...[truncated]");
    // A cut never splits a UTF-8 sequence.
    const std::string accented = std::string(511, 'c') + "\xC3\xA9" + "tail";
    EXPECT_EQ(sanitizeControlPlaneErrorBody(accented), std::string(511, 'c') + "...[truncated]");
}

TEST(ControlPlaneErrors, RecoveryHintsMatchTrimmedReasonExactly) {
    EXPECT_EQ(commercialRecoveryAction("  gateway_request_quota_exhausted "),
              "run 'zelk usage gateway-requests' to inspect the reset time, or ask the Team Owner to upgrade");
    EXPECT_EQ(commercialRecoveryAction("Client_Limit_Reached"), "");
    EXPECT_EQ(commercialRecoveryAction(""), "");
}

TEST(ControlPlaneClient, NoCredentialReachesErrorText) {
    FakeServer server;
    server.on("GET", "/api/clients",
              FakeResponse::text(500,
                                 "proxy echo: Authorization: Bearer tok-SECRET token=zelk_cat_SECRET2 "
                                 "{\"password\": \"SECRET3\"}"));
    TestContext t;
    t.env["ZELK_SESSION_TOKEN"] = "tok-SECRET";
    auto client = clientFor(t, server);
    ASSERT_TRUE(client.ok());
    auto got = client->get("/api/clients");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message().find("SECRET"), std::string::npos) << got.error().message();
    EXPECT_NE(got.error().message().find("control plane returned 500 Internal Server Error: proxy echo"),
              std::string::npos);
}

TEST(ControlPlaneClient, PolicyTestExpectationFailureKeepsBody) {
    FakeServer server;
    const std::string body =
        R"({"expectation":{"passed":false,"mismatches":["decision"," ",3,"status"]},"trace":{"steps":1}})";
    server.on("POST", "/api/policies/pol_0123456789abcdefgh/test", FakeResponse::json(422, body));
    TestContext t;
    t.env["ZELK_SESSION_TOKEN"] = "tok";
    auto client = clientFor(t, server);
    ASSERT_TRUE(client.ok());
    auto got = client->post("/api/policies/pol_0123456789abcdefgh/test", Json::object());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "Policy test expectation failed for: decision, status");
    const auto* failure = got.error().detail<PolicyTestExpectationFailure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->body["trace"]["steps"], 1);

    // Anything short of a failed expectation with names is not one.
    for (const char* notFailure : {R"({"expectation":{"passed":true,"mismatches":["a"]}})",
                                   R"({"expectation":{"passed":"false","mismatches":["a"]}})",
                                   R"({"expectation":{"passed":false,"mismatches":[" ", 1]}})",
                                   R"({"expectation":{"passed":false,"mismatches":[]}})", "[]", "not json"}) {
        EXPECT_FALSE(decodePolicyTestExpectationFailure(notFailure).has_value()) << notFailure;
    }
}

// Bad answers end in one line of error, never a crash or a hang.
TEST(ControlPlaneClient, BrokenAnswersGiveOneLineErrors) {
    FakeServer server;
    server.on("GET", "/api/stall", FakeResponse::stall());
    server.on("GET", "/api/cut", FakeResponse::closeMidBody());
    server.on("GET", "/api/huge", FakeResponse::huge(3 * 1024 * 1024));
    FakeResponse hugeError = FakeResponse::huge(3 * 1024 * 1024);
    hugeError.status = 500;
    server.on("GET", "/api/huge-error", hugeError);
    server.on("GET", "/api/html", FakeResponse::text(200, "<html>\n<body>oops</body>\n</html>", "text/html"));
    server.on("GET", "/api/latin1", FakeResponse::json(200, std::string("{\"name\":\"caf\xE9\"}")));
    TestContext t;
    t.env["ZELK_SESSION_TOKEN"] = "tok";
    auto client = clientFor(t, server);
    ASSERT_TRUE(client.ok());
    client->maxResponseBytes = 1024 * 1024;

    struct Case {
        std::string path;
        std::string wantPart;
        std::chrono::milliseconds timeout{5000};
    };
    const std::vector<Case> cases = {
        {"/api/stall", "request timed out after 50ms", std::chrono::milliseconds(50)},
        {"/api/cut", "GET \"" + server.url() + "/api/cut\": "},
        {"/api/huge", "response body is larger than 1048576 bytes (status 200 OK)"},
        {"/api/huge-error", "response body is larger than 1048576 bytes (status 500 Internal Server Error)"},
        {"/api/html", "control plane returned invalid JSON: "},
        {"/api/latin1", "control plane returned invalid JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        client->timeout = c.timeout;
        auto got = client->get(c.path);
        ASSERT_FALSE(got.ok());
        const std::string& msg = got.error().message();
        EXPECT_NE(msg.find(c.wantPart), std::string::npos) << msg;
        EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
        EXPECT_TRUE(text::isValidUTF8(msg)) << msg;
    }

    t.env["ZELK_API_BASE"] = "http://127.0.0.1:1";
    auto refused = newCLIHTTPClient(t.ctx);
    ASSERT_TRUE(refused.ok());
    auto got = refused->get("/api/x");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message().rfind("GET \"http://127.0.0.1:1/api/x\": ", 0), 0u) << got.error().message();
}

// Whatever the service echoes, the exact credentials of the request never come back out: in
// envelope members, plain bodies, failed expectations, whatever surrounds them.
TEST(ControlPlaneClient, CredentialsSentAreRedactedFromEveryErrorText) {
    const std::string session = "sessWithoutAnyPrefix9f8e7d";
    const std::string internal = "internal-cred-4c3b2a";
    FakeServer server;
    server.on(
        "GET", "/api/envelope",
        FakeResponse::json(401, R"({"error":{"code":"unauthorized","message":"bad token x)" + session +
                                    R"(x","reason":")" + session + R"(","request_id":"req_)" + session + R"("}})"));
    server.on("GET", "/api/plain", FakeResponse::text(502, "upstream said [" + session + "]"));
    server.on("GET", "/api/internal", FakeResponse::text(500, "got credential:" + internal + ";"));
    server.on("POST", "/api/test",
              FakeResponse::json(422, R"({"expectation":{"passed":false,"mismatches":["a)" + session + R"("]}})"));
    {
        TestContext t;
        t.env["ZELK_SESSION_TOKEN"] = session;
        auto client = clientFor(t, server);
        ASSERT_TRUE(client.ok());
        for (const char* path : {"/api/envelope", "/api/plain"}) {
            auto got = client->get(path);
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().message().find(session), std::string::npos) << got.error().message();
            EXPECT_NE(got.error().message().find("[redacted]"), std::string::npos) << got.error().message();
        }
        auto failed = client->post("/api/test", Json::object());
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message(), "Policy test expectation failed for: a[redacted]");
    }
    {
        TestContext t;
        t.env["ZELK_INTERNAL_TOKEN"] = internal;
        t.env["ZELK_INTERNAL_ACTOR_USER_ID"] = kUser;
        auto client = clientFor(t, server);
        ASSERT_TRUE(client.ok());
        auto got = client->get("/api/internal");
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().message().find(internal), std::string::npos) << got.error().message();
    }
    EXPECT_EQ(redactCredentials("a-tok-b tok tok", {"tok", ""}), "a-tok-b tok tok");  // too short to redact
    EXPECT_EQ(redactCredentials("xsecretxsecret", {"secret"}), "x[redacted]x[redacted]");
}

TEST(ControlPlaneClient, URLPasswordsNeverAppearInMessages) {
    {
        TestContext t;
        t.env["ZELK_API_BASE"] = "http://admin:hunter2@exa mple.com";
        t.env["ZELK_SESSION_TOKEN"] = "tok";
        auto client = newCLIHTTPClientForTeamAuth(t.ctx, "", true);
        ASSERT_FALSE(client.ok());
        EXPECT_EQ(client.error().message().find("hunter2"), std::string::npos) << client.error().message();
    }
    {
        TestContext t;
        t.env["ZELK_API_BASE"] = "http://admin:hunter2@127.0.0.1:1";
        t.env["ZELK_SESSION_TOKEN"] = "tok";
        auto client = newCLIHTTPClientForTeamAuth(t.ctx, "", true);
        ASSERT_TRUE(client.ok());
        auto got = client->get("/api/x?access_token=qsecret2");
        ASSERT_FALSE(got.ok());
        for (const char* secret : {"hunter2", "qsecret", "admin"}) {
            EXPECT_EQ(got.error().message().find(secret), std::string::npos) << got.error().message();
        }
    }
    EXPECT_EQ(redactURL("https://u:p@h.example/a?token=t1&x=1&api_key=k#f"),
              "https://h.example/a?token=[redacted]&x=1&api_key=[redacted]#f");
    EXPECT_EQ(redactURL("user:pass@host/x"), "host/x");
}

}  // namespace
}  // namespace zelk::controlplane
