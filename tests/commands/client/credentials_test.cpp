#include <gtest/gtest.h>

#include "support/command_test.h"
#include "util/uuid.h"

using namespace zelk;
using namespace zelk::testing;
using nlohmann::json;

namespace {

constexpr const char* kClient = "cli_0123456789abcdef";
constexpr const char* kGroup = "cgrp_0123456789abcdef";
constexpr const char* kCredential = "ctok_0123456789abcdef";
constexpr const char* kOperation = "3f2b8c1e-5d4a-4b6c-9e7f-0a1b2c3d4e5f";

const std::string kClientPath = std::string("/api/client-instances/") + kClient;
const std::string kSetupPath = kClientPath + "/setup";
const std::string kRenderPath = kClientPath + "/setup/render";

const json kManifest = {{"credential_group_id", kGroup},
                        {"client", {{"id", kClient}}},
                        {"items", {{{"id", "item_1"}, {"token", "zelk_ct_secret"}}}}};

json rendered(const std::string& format, bool okFlag, const std::string& content, json warnings = json::array()) {
    return {{"rendered", {{format, {{"ok", okFlag}, {"content", content}, {"warnings", warnings}}}}}};
}

std::string creationLines(const std::string& operation) {
    return "Creation operation: " + operation +
           "\nCheck this operation in the same Team: zelk client credentials status " + kClient +
           " --operation-id " + operation + "\n";
}

const std::string kGuidance =
    "Credentials were created; configuration output did not complete. Do not repeat create to retry rendering.\n"
    "Inspect the created group in the same Team: zelk client credentials show cgrp_0123456789abcdef\n"
    "If no active default ZELK token was retained, revoke the inaccessible group: zelk client credentials revoke "
    "cgrp_0123456789abcdef\n"
    "After revocation, review current Client access before explicitly creating a replacement: zelk client credentials "
    "create cli_0123456789abcdef --help\n"
    "If you retained a manifest, use zelk client setup render --help. If you hold the active default ZELK token, use "
    "zelk client handoff setup --help; that token authorizes recovery of its whole Credential Group.\n"
    "This command did not save a recovery file. Without a retained manifest or usable token, review and revoke the "
    "group before explicitly creating a replacement.\n";

struct Credentials : CommandTest {
    void issueManifest(const json& manifest = kManifest) {
        server.on("POST", kSetupPath, FakeResponse::jsonValue(201, manifest));
    }
};

}  // namespace

TEST_F(Credentials, CreateSendsTheBodyAndPrintsTheManifest) {
    issueManifest();
    auto r = runner.run({"client", "credentials", "create", kClient, "--operation-id", kOperation, "--ttl", "90m",
                         "--label", " lab ", "--usage", " All-Supported ", "--binding", "b", "--binding", " a ",
                         "--item", " b : shape : Bearer-Token : Managed-Domain ", "--item", "a::header"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, creationLines(kOperation));
    // The manifest holds the issued credentials: human mode shows it whole, as indented JSON.
    EXPECT_EQ(json::parse(r.out), kManifest);
    EXPECT_EQ(r.out.substr(0, 4), "{\n  ");
    auto request = server.lastRequest();
    EXPECT_EQ(request.bodyJSON(),
              json({{"operation_id", kOperation},
                    {"ttl_seconds", 5400},
                    {"label", " lab "},
                    {"usage", "all_supported"},
                    {"binding_aliases", {"b", " a "}},
                    {"items",
                     {{{"binding_alias", "b"},
                       {"shape_id", "shape"},
                       {"access_method", "bearer_token"},
                       {"endpoint_shape", "domain_routing"}},
                      {{"binding_alias", "a"}, {"access_method", "header"}}}}}));
    EXPECT_FALSE(request.hasHeader("Idempotency-Key"));
    EXPECT_EQ(server.requests("POST", kRenderPath).size(), 0u);
}

TEST_F(Credentials, CreateDefaultsAndGeneratedOperationID) {
    issueManifest();
    auto out = okJSON({"client", "creds", "new", "--client", kClient, "--format", "JSON", "--format", " json "});
    EXPECT_EQ(out, kManifest);
    auto body = server.lastRequest().bodyJSON();
    EXPECT_EQ(body["ttl_seconds"], 7200);
    EXPECT_EQ(body["usage"], "recommended");
    EXPECT_EQ(body["binding_aliases"], json(nullptr));
    EXPECT_EQ(body["items"], json(nullptr));
    const std::string op = body["operation_id"];
    auto parsed = uuid::parse(op);
    ASSERT_TRUE(parsed) << op;
    EXPECT_EQ(parsed->version(), 4);
    EXPECT_EQ(parsed->toString(), op);
    EXPECT_EQ(server.requests("POST", kRenderPath).size(), 0u);

    issueManifest();
    auto r = runner.run({"client", "credentials", "create", kClient, "--ttl", "1.5s"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(server.lastRequest().bodyJSON()["ttl_seconds"], 1);
    EXPECT_NE(server.lastRequest().bodyJSON()["operation_id"], op);
}

TEST_F(Credentials, CreateChecksEverythingLocalBeforeIssuing) {
    struct Case {
        std::vector<std::string> extra;
        std::string message;
    };
    const std::string expected =
        "; expected binding_alias:shape_id[:access_method[:endpoint_shape]] or binding_alias::access_method[:endpoint_shape]";
    const std::string badOperation =
        "zelk_invalid_request: Operation ID must be a canonical UUID v4. (invalid_credential_operation_id)";
    const std::vector<Case> cases = {
        {{"--item", "alone"}, "invalid setup item \"alone\"" + expected},
        {{"--item", "a:"}, "invalid setup item \"a:\"" + expected},
        {{"--item", ":s"}, "invalid setup item \":s\"" + expected},
        {{"--item", "a:b:c:d:e"}, "invalid setup item \"a:b:c:d:e\"" + expected},
        {{"--item", "a::"}, "invalid setup item \"a::\"; access_method is empty"},
        {{"--item", "a:s:m:"}, "invalid setup item \"a:s:m:\": endpoint_shape is empty"},
        {{"--item", "a:s:m:sideways"},
         "invalid setup item \"a:s:m:sideways\": endpoint_shape must be managed-path or managed-domain"},
        {{"--operation-id", "3F2B8C1E-5D4A-4B6C-9E7F-0A1B2C3D4E5F"}, badOperation},
        {{"--operation-id", "3f2b8c1e-5d4a-1b6c-9e7f-0a1b2c3d4e5f"}, badOperation},
        {{"--operation-id", std::string(" ") + kOperation}, badOperation},
        {{"--operation-id", " "}, badOperation},
        {{"-o", "yaml"}, "--output must be human or json"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"client", "credentials", "create", kClient};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        fails(args, c.message);
    }
    fails({"client", "credentials", "create", "--format", "shell"}, "client id is required");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Credentials, EndpointShapeSpellings) {
    issueManifest();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"path", "path_routing"},         {"Managed-Path", "path_routing"},     {"PATH_ROUTING", "path_routing"},
        {"domain", "domain_routing"},     {"managed_domain", "domain_routing"}, {"Domain-Routing", "domain_routing"},
    };
    for (const auto& [given, sent] : cases) {
        okJSON({"client", "credentials", "create", kClient, "--item", "a:s:m:" + given});
        EXPECT_EQ(server.lastRequest().bodyJSON()["items"][0]["endpoint_shape"], sent) << given;
    }
}

TEST_F(Credentials, CreateRendersASingleFormatByteForByte) {
    issueManifest();
    server.on("POST", kRenderPath,
              FakeResponse::jsonValue(200, rendered("shell", true, "export A=1\n  ", {" careful ", " ", 7, "second"})));
    for (const auto& mode : {"human", "json"}) {
        auto r = runner.run({"client", "credentials", "create", kClient, "--operation-id", kOperation, "--format",
                             " Shell ", "--format", "shell", "-o", mode});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "export A=1\n  ");
        const std::string warnings = "warning: careful\nwarning: second\n";
        EXPECT_EQ(r.err, std::string(mode) == "human" ? creationLines(kOperation) + warnings : warnings);
        auto request = server.lastRequest();
        EXPECT_EQ(request.path, kRenderPath);
        EXPECT_EQ(request.bodyJSON(), json({{"manifest", kManifest}, {"formats", {"shell"}}}));
    }
    auto quiet = runner.run({"client", "credentials", "create", kClient, "--format", "shell", "--quiet"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

TEST_F(Credentials, CreatePrintsTheWholeRenderResponseOtherwise) {
    issueManifest();
    json two = rendered("shell", true, "x");
    two["rendered"]["dotenv"] = {{"ok", true}, {"content", "y"}};
    const std::vector<std::pair<std::vector<std::string>, json>> cases = {
        {{"--format", "shell", "--format", "dotenv"}, two},
        {{"--format", "shell"}, rendered("shell", false, "x")},
        {{"--format", "shell"}, rendered("shell", true, "")},
        {{"--format", "shell"}, rendered("curl", true, "x")},
    };
    for (const auto& [formats, response] : cases) {
        server.on("POST", kRenderPath, FakeResponse::jsonValue(200, response));
        std::vector<std::string> args = {"client", "credentials", "create", kClient};
        args.insert(args.end(), formats.begin(), formats.end());
        EXPECT_EQ(okJSON(args), response);
    }
}

TEST_F(Credentials, RenderFailureAfterIssuancePrintsRecoveryGuidance) {
    issueManifest();
    server.on("POST", kRenderPath,
              FakeResponse::jsonValue(500, {{"error", {{"code", "render_failed"}, {"message", "boom"}}}}));
    auto r = runner.run({"client", "credentials", "create", kClient, "--operation-id", kOperation, "--format", "shell"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, creationLines(kOperation) + kGuidance +
                         "control plane returned 500 Internal Server Error: render_failed: boom\n");
    EXPECT_EQ(server.requests("POST", kSetupPath).size(), 1u);

    // Without a usable group id only the general lines remain; JSON mode prints no guidance.
    issueManifest({{"credential_group_id", "grp_bad"}, {"client", {{"id", kClient}}}});
    auto partial = runner.run({"client", "credentials", "create", kClient, "--operation-id", kOperation, "--format", "shell"});
    EXPECT_EQ(partial.err.find("zelk client credentials show"), std::string::npos);
    EXPECT_NE(partial.err.find("This command did not save a recovery file."), std::string::npos);
    auto jsonMode = runner.run({"client", "credentials", "create", kClient, "--format", "shell", "-o", "json"});
    EXPECT_EQ(jsonMode.err, "control plane returned 500 Internal Server Error: render_failed: boom\n");
}

TEST_F(Credentials, IssuanceFailurePrintsOnlyTheOperation) {
    server.on("POST", kSetupPath, FakeResponse::jsonValue(409, {{"error", {{"code", "conflict"}, {"message", "m"}}}}));
    auto r = runner.run({"client", "credentials", "create", kClient, "--operation-id", kOperation, "--format", "shell"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, creationLines(kOperation) + "control plane returned 409 Conflict: conflict: m\n");
    EXPECT_EQ(server.requests("POST", kRenderPath).size(), 0u);
}

TEST_F(Credentials, ShowAndRevokeChooseThePathByPrefix) {
    struct Case {
        std::vector<std::string> args;
        std::string method;
        std::string path;
    };
    const std::vector<Case> cases = {
        {{"client", "credentials", "show", kGroup}, "GET", std::string("/api/client-credential-groups/") + kGroup},
        {{"client", "credentials", "get", "--credential", kCredential, kGroup}, "GET",
         std::string("/api/client-access-credentials/") + kCredential},
        {{"client", "credentials", "revoke", std::string(" ") + kGroup}, "POST",
         std::string("/api/client-credential-groups/") + kGroup + "/revoke"},
        {{"client", "credentials", "revoke", "--credential", kCredential}, "POST",
         std::string("/api/client-access-credentials/") + kCredential + "/revoke"},
    };
    for (const auto& c : cases) {
        server.on(c.method, c.path, FakeResponse::jsonValue(200, {{"status", "revoked"}}));
        EXPECT_EQ(okJSON(c.args), json({{"status", "revoked"}}));
        EXPECT_EQ(server.lastRequest().path, c.path);
        if (c.method == "POST") {
            EXPECT_EQ(server.lastRequest().bodyJSON(), json::object());
        }
    }
    fails({"client", "credentials", "revoke"}, "credential or credential group id is required");
    fails({"client", "credentials", "revoke", "cgrp_short"},
          "credential group id is invalid: zelk_invalid_request: Invalid ZELK id. (invalid_id)");
    fails({"client", "credentials", "show", kClient},
          "credential id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)");
}
