/*
 * Runs the `api-key` commands against a fake server and checks the requests, the output and the
 * secrets file they may leave in the runner's home directory. Creation gets the closest look: its
 * authorization file, the operation id sent as an idempotency key, its error text and the optional
 * storing of the new key. The last test uses a runner of its own with nothing configured; it
 * stores a key with `api-key use` and then shows that a later command sends it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/command_test.h"
#include "util/text.h"
#include "util/uuid.h"

using namespace zelk;
using namespace zelk::testing;
using nlohmann::json;

namespace {

// Adds the location of the secrets file, so tests can check both that it is written and that it is
// not.
struct APIKey : CommandTest {
    std::filesystem::path secretPath() const { return runner.home() / "secrets.json"; }
};

}  // namespace

TEST_F(APIKey, CreateSendsTheBodyWithTheGivenOperationID) {
    server.on("POST", "/api/auth/api-keys", FakeResponse::jsonValue(201, {{"id", "key_1"}, {"api_key", "zk_secret"}}));
    const auto file = writeFile("auth.json", R"({"team_permissions":["api:read"]})");
    // The expiry is a duration here and must reach the server as the same text, "720h", without
    // being turned into a date.
    auto r = runner.run({"api-key", "create", "--authorization-file", file, "--label", "ci", "--expires-at", "720h",
                         "--operation-id", "op-given", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(json::parse(r.out), json({{"id", "key_1"}, {"api_key", "zk_secret"}}));
    auto request = server.lastRequest();
    // The operation id travels as a header and is not part of the body compared below.
    EXPECT_EQ(request.header("Idempotency-Key"), "op-given");
    EXPECT_EQ(request.header("Authorization"), "Bearer operator-session");
    EXPECT_EQ(request.bodyJSON(),
              json({{"label", "ci"}, {"authorization", {{"team_permissions", {"api:read"}}}}, {"expires_at", "720h"}}));
    // The reply contained a key, but without --use it is only printed, so no secrets file may
    // appear.
    EXPECT_FALSE(std::filesystem::exists(secretPath()));
}

TEST_F(APIKey, CreateWithoutOperationIDSendsANewUUIDEachRun) {
    server.on("POST", "/api/auth/api-keys", FakeResponse::jsonValue(201, {{"id", "key_1"}}));
    const auto file = writeFile("auth.json", "{}");
    std::vector<std::string> keys;
    // Two identical runs are needed to show that the id is made anew for each run; one run could
    // not tell a fresh id from a constant.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(runner.run({"api-key", "create", "--authorization-file", file, "--expires-at", "  "}).exitCode, 0);
        auto request = server.lastRequest();
        // A blank --expires-at is left out of the body, while an absent label is still sent as an
        // empty string.
        EXPECT_EQ(request.bodyJSON(), json({{"label", ""}, {"authorization", json::object()}}));
        keys.push_back(request.header("Idempotency-Key"));
        auto parsed = uuid::parse(keys.back());
        ASSERT_TRUE(parsed) << keys.back();
        EXPECT_EQ(parsed->version(), 4);
        // Printing the parsed value must give back the same text, so the header has to be in the
        // standard UUID form, not merely in one the parser accepts.
        EXPECT_EQ(parsed->toString(), keys.back());
    }
    EXPECT_NE(keys[0], keys[1]);
}

TEST_F(APIKey, CreateFailuresNameTheOperation) {
    server.on("POST", "/api/auth/api-keys",
              FakeResponse::jsonValue(409, {{"error", {{"code", "conflict"}, {"message", "payload differs"}}}}));
    const auto file = writeFile("auth.json", "{}");
    // The error has to repeat the operation id, because the user needs it to retry the same
    // payload under the same idempotency key.
    auto r = runner.run({"api-key", "create", "--authorization-file", file, "--operation-id", "op-7"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "control plane returned 409 Conflict: conflict: payload differs (creation operation op-7; retry the "
              "same payload with --operation-id op-7 to check the result)\n");
}

TEST_F(APIKey, CreateChecksTheAuthorizationFileBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> extra;
        std::string message;
    };
    // Valid JSON of the wrong kind and broken JSON share one message. A file that cannot be opened
    // gets its own, which names the path as the user typed it.
    const std::vector<Case> cases = {
        {{}, "--authorization-file is required; choose explicit Team and personal permissions"},
        {{"--authorization-file", writeFile("array.json", "[1]")}, "authorization file must contain a JSON object"},
        {{"--authorization-file", writeFile("bad.json", "{")}, "authorization file must contain a JSON object"},
        {{"--authorization-file", "missing.json"},
         "read authorization file: open missing.json: no such file or directory"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"api-key", "create"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = runner.run(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.message + "\n");
    }
    // Counts only the requests to the create path, not all traffic.
    EXPECT_TRUE(server.requests("POST", "/api/auth/api-keys").empty());
}

TEST_F(APIKey, CreateWithUseStoresTheReturnedKey) {
    const auto file = writeFile("auth.json", "{}");
    // This reply has no api_key, so --use has nothing to store. The command must still succeed,
    // without reporting stored_in and without creating a file.
    server.on("POST", "/api/auth/api-keys", FakeResponse::jsonValue(201, {{"id", "key_1"}}));
    auto r = runner.run({"api-key", "create", "--authorization-file", file, "--use", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(json::parse(r.out).contains("stored_in"));
    EXPECT_FALSE(std::filesystem::exists(secretPath()));

    // Registers the same method and path again; this newer reply must be the one that answers the
    // next run.
    server.on("POST", "/api/auth/api-keys", FakeResponse::jsonValue(201, {{"id", "key_2"}, {"api_key", "zk_new"}}));
    r = runner.run({"api-key", "create", "--authorization-file", file, "--use", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["stored_in"], secretPath().string());
    // Compares the whole file: the key is filed under the entry for the default context, and
    // nothing else is written.
    EXPECT_EQ(readJSONFile(secretPath()), json({{"api_keys", {{"context:default", "zk_new"}}}}));
}

TEST_F(APIKey, ReadCommandsUseEscapedPaths) {
    // Ids are escaped according to where they go. In a path, the slash of key/1 becomes %2F so
    // that it stays within one segment; in the query, "key 1&1" becomes key+1%261, as a bare &
    // would start another parameter.
    server.on("GET", "/api/auth/api-keys/key%2F1", FakeResponse::jsonValue(200, {{"id", "key/1"}}));
    server.on("POST", "/api/auth/api-keys/key%2F1/revoke", FakeResponse::jsonValue(200, {{"status", "revoked"}}));
    server.on("GET", "/api/auth/api-key-permissions", FakeResponse::jsonValue(200, {{"items", json::array()}}));
    server.on("GET", "/api/account/audit-events?api_key_id=key+1%261",
              FakeResponse::jsonValue(200, {{"items", json::array()}}));

    EXPECT_EQ(runner.run({"api-key", "get", "key/1", "-o", "json"}).exitCode, 0);
    auto revoke = runner.run({"api-key", "revoke", "key/1", "-o", "json"});
    EXPECT_EQ(revoke.exitCode, 0);
    EXPECT_EQ(json::parse(revoke.out), json({{"status", "revoked"}}));
    // Revoke has no input but sends an empty JSON object. This must be read before the next
    // command runs, since it looks at the last request.
    EXPECT_EQ(server.lastRequest().body, "{}");
    EXPECT_EQ(runner.run({"api-key", "permissions"}).exitCode, 0);
    EXPECT_EQ(runner.run({"api-key", "activity", "key 1&1"}).exitCode, 0);
    EXPECT_EQ(server.requestCount(), 4u);
    for (const auto& request : server.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer operator-session");
}

TEST_F(APIKey, KeyIDsThatWouldLeaveTheirPathSegmentAreRefused) {
    struct Case {
        std::string id, message;
    };
    // Percent-encoding leaves dots as they are, so "." and ".." would still act as relative path
    // segments and change the address. They are refused outright, whereas an id with a slash can
    // be escaped.
    const std::vector<Case> cases = {
        {"", "api key id is required"},
        {".", "api key id is invalid: \".\" is not an id"},
        {"..", "api key id is invalid: \"..\" is not an id"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"get", "revoke"}) fails({"api-key", command, c.id}, c.message);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(APIKey, ListShowsTheFixedColumns) {
    server.on("GET", "/api/auth/api-keys",
              FakeResponse::jsonValue(200, {{"items",
                                             {{{"id", "key_1"},
                                               {"label", "ci"},
                                               {"status", "active"},
                                               {"created_at", "2026-01-01"},
                                               {"expires_at", "2026-02-01"},
                                               {"last_used_at", "2026-01-05"},
                                               {"prefix", "zk_ab"}}}}}));
    auto r = runner.run({"api-key", "list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string header = r.out.substr(0, r.out.find('\n'));
    // Compares the heading words and their order, so the test does not depend on column widths.
    EXPECT_EQ(text::fields(header),
              (std::vector<std::string>{"ID", "LABEL", "STATUS", "CREATED_AT", "EXPIRES_AT", "LAST_USED_AT"}));
    // The item also has a prefix member, which has no column and must not appear anywhere in the
    // output.
    EXPECT_EQ(r.out.find("zk_ab"), std::string::npos);
}

TEST(APIKeyUse, NeedsAServerAndWorksOffline) {
    // Uses a bare runner instead of the fixture, so no server is configured and the first call
    // must fail for lack of one.
    CommandRunner runner;
    auto r = runner.run({"api-key", "use", "zk_key"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ZELK_API_BASE, --server, or a server configured with `zelk context set` is required\n");

    FakeServer server;
    // The key is padded and the address has a slash added at its end; the expected results below
    // hold the trimmed key and the address without the slash. No reply is registered at this
    // point, as the command needs none.
    r = runner.run({"api-key", "use", " zk_key ", "--server", server.url() + "/", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(json::parse(r.out), json({{"status", "ok"},
                                        {"profile", "default"},
                                        {"server", server.url()},
                                        {"stored_in", (runner.home() / "secrets.json").string()}}));
    EXPECT_EQ(readJSONFile(runner.home() / "secrets.json"), json({{"api_keys", {{"context:default", "zk_key"}}}}));

    // A later command sends the stored key.
    server.on("GET", "/api/auth/session", FakeResponse::jsonValue(200, {{"credential_type", "api_key"}}));
    // The server is named again, so this shows that the key was kept, not that the address was.
    // The header carries the trimmed key.
    ASSERT_EQ(runner.run({"whoami", "--server", server.url()}).exitCode, 0);
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer zk_key");
}
