/*
 * Runs the client credentials and client setup commands against a fake control plane and checks
 * exit code, both output streams and the requests sent. Tests register answers with server.on, run
 * a command through runner, ok, okJSON or fails, then inspect what the server received. Create
 * works in two stages: a POST to the setup path issues the manifest, and a render POST follows
 * when a format other than json is asked for. Because issuing cannot be repeated without making
 * new credentials, several tests pin what is checked before the first request and what is printed
 * when the second one fails.
 */
#include <gtest/gtest.h>

#include "support/command_test.h"
#include "util/uuid.h"

using namespace zelk;
using namespace zelk::testing;
using nlohmann::json;

namespace {

// The prefix matters as much as the digits: the commands pick an endpoint or refuse an id by it,
// as the show, revoke and extend tests expect. Keep the prefix when changing a value.
constexpr const char* kClient = "cli_0123456789abcdef";
constexpr const char* kGroup = "cgrp_0123456789abcdef";
constexpr const char* kCredential = "ctok_0123456789abcdef";
// A canonical lower-case version 4 UUID: the third group starts with 4 and the fourth with 9. The
// rejected ids further down are small changes to this value.
constexpr const char* kOperation = "3f2b8c1e-5d4a-4b6c-9e7f-0a1b2c3d4e5f";

// These strings are built at start-up in the order they are defined, so kClientPath must stay
// above the two paths that extend it.
const std::string kClientPath = std::string("/api/client-instances/") + kClient;
const std::string kSetupPath = kClientPath + "/setup";
const std::string kRenderPath = kClientPath + "/setup/render";

const json kManifest = {{"credential_group_id", kGroup},
                        {"client", {{"id", kClient}}},
                        {"items", {{{"id", "item_1"}, {"token", "zelk_ct_secret"}}}}};

// Builds a render response with one entry keyed by format name. Warnings default to an empty
// array, since a default-constructed json would be null.
json rendered(const std::string& format, bool okFlag, const std::string& content, json warnings = json::array()) {
    return {{"rendered", {{format, {{"ok", okFlag}, {"content", content}, {"warnings", warnings}}}}}};
}

// Expected stderr lines of a human-mode create. The operation id appears twice, and the client is
// fixed to kClient, so runs for another client cannot use this.
std::string creationLines(const std::string& operation) {
    return "Creation operation: " + operation +
           "\nCheck this operation in the same Team: zelk client credentials status " + kClient + " --operation-id " +
           operation + "\n";
}

// Ids are written out here instead of being taken from kGroup and kClient, so a change to those
// constants must be repeated in this text. The lines that name a group appear when the manifest
// holds a usable group id.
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
    // A registered answer serves repeated requests, and registering the same method and path again
    // replaces it. Tests rely on both: one call here can cover a whole loop of creates.
    void issueManifest(const json& manifest = kManifest) {
        server.on("POST", kSetupPath, FakeResponse::jsonValue(201, manifest));
    }
};

}  // namespace

// Passes every create option once with odd spacing and case, to pin which values are normalised
// and which are sent untouched.
TEST_F(Credentials, CreateSendsTheBodyAndPrintsTheManifest) {
    issueManifest();
    auto r = runner.run({"client",         "credentials",
                         "create",         kClient,
                         "--operation-id", kOperation,
                         "--ttl",          "90m",
                         "--label",        " lab ",
                         "--usage",        " All-Supported ",
                         "--binding",      "b",
                         "--binding",      " a ",
                         "--item",         " b : shape : Bearer-Token : Managed-Domain ",
                         "--item",         "a::header"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, creationLines(kOperation));
    // The manifest holds the issued credentials: human mode shows it whole, as indented JSON.
    EXPECT_EQ(json::parse(r.out), kManifest);
    // Parsing would accept compact JSON too, so the first four characters are compared to pin the
    // two-space indentation.
    EXPECT_EQ(r.out.substr(0, 4), "{\n  ");
    auto request = server.lastRequest();
    // 90m becomes 90 * 60 = 5400 seconds. The label and the binding aliases keep their spaces,
    // while usage and the item parts are trimmed, lower-cased where they are keywords, and get
    // underscores for hyphens. Managed-Domain is sent as domain_routing. The item a::header has an
    // empty shape, so its shape_id key is left out instead of being sent blank.
    EXPECT_EQ(request.bodyJSON(), json({{"operation_id", kOperation},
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
    // The operation id travels in the body, not in a header.
    EXPECT_FALSE(request.hasHeader("Idempotency-Key"));
    // Without --format the manifest itself is the output, so no render request may follow.
    EXPECT_EQ(server.requests("POST", kRenderPath).size(), 0u);
}

// Uses the aliases creds and new and the --client flag in place of the positional id. Asking for
// json, even twice with different case and spacing, prints the manifest without rendering.
TEST_F(Credentials, CreateDefaultsAndGeneratedOperationID) {
    issueManifest();
    auto out = okJSON({"client", "creds", "new", "--client", kClient, "--format", "JSON", "--format", " json "});
    EXPECT_EQ(out, kManifest);
    auto body = server.lastRequest().bodyJSON();
    // The default lifetime is two hours, 2 * 3600 seconds.
    EXPECT_EQ(body["ttl_seconds"], 7200);
    EXPECT_EQ(body["usage"], "recommended");
    // Indexing a non-const json with a missing key yields null, so these two lines hold for an
    // explicit null and for an absent key alike.
    EXPECT_EQ(body["binding_aliases"], json(nullptr));
    EXPECT_EQ(body["items"], json(nullptr));
    // Copied into a string because the id is compared with that of a second run below.
    const std::string op = body["operation_id"];
    auto parsed = uuid::parse(op);
    ASSERT_TRUE(parsed) << op;
    EXPECT_EQ(parsed->version(), 4);
    // Printing the parsed id must give back the same text, which proves that the generated id is
    // in canonical form and would pass the command's own check.
    EXPECT_EQ(parsed->toString(), op);
    EXPECT_EQ(server.requests("POST", kRenderPath).size(), 0u);

    issueManifest();
    // Fractions of a second are dropped: 1.5s is sent as 1.
    auto r = runner.run({"client", "credentials", "create", kClient, "--ttl", "1.5s"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(server.lastRequest().bodyJSON()["ttl_seconds"], 1);
    // Each run without --operation-id must generate its own id, or two separate creates would look
    // like one operation.
    EXPECT_NE(server.lastRequest().bodyJSON()["operation_id"], op);
}

// Issuing creates real credentials, so a bad option has to be caught while nothing has been sent.
// That includes options that matter only after issuing, such as the output mode.
TEST_F(Credentials, CreateChecksEverythingLocalBeforeIssuing) {
    struct Case {
        // Appended to an otherwise valid create command, so the added arguments are the sole
        // reason for the failure.
        std::vector<std::string> extra;
        std::string message;
    };
    // Shared ending for items whose overall form is wrong. An empty or unknown later part has its
    // own message, and the wording there differs between a semicolon and a colon, so the cases
    // spell it out.
    const std::string expected =
        "; expected binding_alias:shape_id[:access_method[:endpoint_shape]] or "
        "binding_alias::access_method[:endpoint_shape]";
    const std::string badOperation =
        "zelk_invalid_request: Operation ID must be a canonical UUID v4. (invalid_credential_operation_id)";
    // The first five items have one part, an empty shape with no access method, an empty alias,
    // five parts, and an empty access method. The operation ids fail for upper case, for version 1
    // in the third group, for a leading space and for being blank. So the id is neither trimmed
    // nor lower-cased, and a blank one is an error instead of a request to generate one.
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
    // The format is valid here, so the missing client is what gets reported.
    fails({"client", "credentials", "create", "--format", "shell"}, "client id is required");
    // Checked once after the loop, so it covers every case above.
    EXPECT_EQ(server.requestCount(), 0u);
}

// Six spellings lead to two wire values. Case is ignored, hyphen and underscore are equal, and
// both the short names and the wire values themselves are accepted.
TEST_F(Credentials, EndpointShapeSpellings) {
    issueManifest();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"path", "path_routing"},     {"Managed-Path", "path_routing"},     {"PATH_ROUTING", "path_routing"},
        {"domain", "domain_routing"}, {"managed_domain", "domain_routing"}, {"Domain-Routing", "domain_routing"},
    };
    for (const auto& [given, sent] : cases) {
        // The spelling under test is the fourth part of the item. The parts before it are
        // placeholders that pass the local checks.
        okJSON({"client", "credentials", "create", kClient, "--item", "a:s:m:" + given});
        EXPECT_EQ(server.lastRequest().bodyJSON()["items"][0]["endpoint_shape"], sent) << given;
    }
}

// A single successful format is written as raw content so that it can be piped or sourced. The
// content ends in two spaces without a newline, which would expose any trimming or added line end.
TEST_F(Credentials, CreateRendersASingleFormatByteForByte) {
    issueManifest();
    // Of the four warnings, the blank one and the number are dropped and the other two are
    // trimmed, which leaves careful and second.
    server.on("POST", kRenderPath,
              FakeResponse::jsonValue(200, rendered("shell", true, "export A=1\n  ", {" careful ", " ", 7, "second"})));
    for (const auto& mode : {"human", "json"}) {
        // The two spellings of shell are the same format after trimming and lower-casing. They
        // must collapse to one, because two formats would switch the output to the whole response.
        auto r = runner.run({"client", "credentials", "create", kClient, "--operation-id", kOperation, "--format",
                             " Shell ", "--format", "shell", "-o", mode});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "export A=1\n  ");
        const std::string warnings = "warning: careful\nwarning: second\n";
        // JSON mode drops the creation lines from stderr but keeps the warnings. The loop variable
        // is a plain character pointer, so it is wrapped in a string to compare text and not
        // addresses.
        EXPECT_EQ(r.err, std::string(mode) == "human" ? creationLines(kOperation) + warnings : warnings);
        // The last request is the render call, and it must carry the manifest exactly as the setup
        // call returned it.
        auto request = server.lastRequest();
        EXPECT_EQ(request.path, kRenderPath);
        EXPECT_EQ(request.bodyJSON(), json({{"manifest", kManifest}, {"formats", {"shell"}}}));
    }
    // Quiet suppresses the rendered content as well as the creation lines and warnings, so the
    // exit code is the only sign of success.
    auto quiet = runner.run({"client", "credentials", "create", kClient, "--format", "shell", "--quiet"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

// Raw output needs one requested format whose entry is ok and has content. Each case breaks one
// condition: two formats, ok set to false, empty content, and a response that holds curl when
// shell was asked for. The command still succeeds and prints the response as JSON.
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
        // Replaces the render answer of the previous case, while the manifest registered above
        // serves all of them.
        server.on("POST", kRenderPath, FakeResponse::jsonValue(200, response));
        std::vector<std::string> args = {"client", "credentials", "create", kClient};
        args.insert(args.end(), formats.begin(), formats.end());
        EXPECT_EQ(okJSON(args), response);
    }
}

// Once the setup call has succeeded the credentials exist, so a failed render must exit with 1 and
// also tell the user how to recover without running create again.
TEST_F(Credentials, RenderFailureAfterIssuancePrintsRecoveryGuidance) {
    issueManifest();
    server.on("POST", kRenderPath,
              FakeResponse::jsonValue(500, {{"error", {{"code", "render_failed"}, {"message", "boom"}}}}));
    auto r =
        runner.run({"client", "credentials", "create", kClient, "--operation-id", kOperation, "--format", "shell"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // Order matters: the operation lines come before issuing, then the guidance, and the server
    // error last.
    EXPECT_EQ(r.err, creationLines(kOperation) + kGuidance +
                         "control plane returned 500 Internal Server Error: render_failed: boom\n");
    // A second setup request would mean that the command had issued again by itself.
    EXPECT_EQ(server.requests("POST", kSetupPath).size(), 1u);

    // Without a usable group id only the general lines remain; JSON mode prints no guidance.
    issueManifest({{"credential_group_id", "grp_bad"}, {"client", {{"id", kClient}}}});
    auto partial =
        runner.run({"client", "credentials", "create", kClient, "--operation-id", kOperation, "--format", "shell"});
    // The commands for inspecting and revoking need a valid group id, and grp_bad is not one, so
    // those lines must be gone while the closing advice stays.
    EXPECT_EQ(partial.err.find("zelk client credentials show"), std::string::npos);
    EXPECT_NE(partial.err.find("This command did not save a recovery file."), std::string::npos);
    // The creation lines are missing too, which leaves the error alone on stderr.
    auto jsonMode = runner.run({"client", "credentials", "create", kClient, "--format", "shell", "-o", "json"});
    EXPECT_EQ(jsonMode.err, "control plane returned 500 Internal Server Error: render_failed: boom\n");
}

// When the setup call itself is refused, the operation id is still printed so that its status can
// be looked up. The recovery guidance would be false here, as it says that credentials were
// created.
TEST_F(Credentials, IssuanceFailurePrintsOnlyTheOperation) {
    server.on("POST", kSetupPath, FakeResponse::jsonValue(409, {{"error", {{"code", "conflict"}, {"message", "m"}}}}));
    auto r =
        runner.run({"client", "credentials", "create", kClient, "--operation-id", kOperation, "--format", "shell"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, creationLines(kOperation) + "control plane returned 409 Conflict: conflict: m\n");
    EXPECT_EQ(server.requests("POST", kRenderPath).size(), 0u);
}

// Groups and single credentials have separate endpoints, and one command serves both by looking at
// the id.
TEST_F(Credentials, ShowAndRevokeChooseThePathByPrefix) {
    struct Case {
        std::vector<std::string> args;
        std::string method;
        std::string path;
    };
    // In the second case --credential wins over the positional group id. The third shows that a
    // padded id is trimmed before it goes into the path.
    const std::vector<Case> cases = {
        {{"client", "credentials", "show", kGroup}, "GET", std::string("/api/client-credential-groups/") + kGroup},
        {{"client", "credentials", "get", "--credential", kCredential, kGroup},
         "GET",
         std::string("/api/client-access-credentials/") + kCredential},
        {{"client", "credentials", "revoke", std::string(" ") + kGroup},
         "POST",
         std::string("/api/client-credential-groups/") + kGroup + "/revoke"},
        {{"client", "credentials", "revoke", "--credential", kCredential},
         "POST",
         std::string("/api/client-access-credentials/") + kCredential + "/revoke"},
    };
    for (const auto& c : cases) {
        server.on(c.method, c.path, FakeResponse::jsonValue(200, {{"status", "revoked"}}));
        EXPECT_EQ(okJSON(c.args), json({{"status", "revoked"}}));
        EXPECT_EQ(server.lastRequest().path, c.path);
        // Revoke sends an empty JSON object as its body, not an empty body.
        if (c.method == "POST") {
            EXPECT_EQ(server.lastRequest().bodyJSON(), json::object());
        }
    }
    fails({"client", "credentials", "revoke"}, "credential or credential group id is required");
    // The cgrp_ prefix selects the group check, which then rejects the rest of the id. An id with
    // any other prefix is checked as a credential, so the client id below is reported as a
    // credential id with a wrong prefix.
    fails({"client", "credentials", "revoke", "cgrp_short"},
          "credential group id is invalid: zelk_invalid_request: Invalid ZELK id. (invalid_id)");
    fails({"client", "credentials", "show", kClient},
          "credential id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)");
}

// The operation id is compared as typed: a trailing space is an error, although group ids given to
// revoke are trimmed. Both failures must come before any request.
TEST_F(Credentials, StatusChecksTheOperationIDAsGivenAndNotesTwoStates) {
    const std::string path = kClientPath + "/setup-operations/" + kOperation;
    fails({"client", "credentials", "status", kClient},
          "zelk_invalid_request: Operation ID must be a canonical UUID v4. (invalid_credential_operation_id)");
    fails({"client", "credentials", "status", kClient, "--operation-id", std::string(kOperation) + " "},
          "zelk_invalid_request: Operation ID must be a canonical UUID v4. (invalid_credential_operation_id)");
    EXPECT_EQ(server.requestCount(), 0u);

    // Two states carry a note, matched by exact text. Committed with a capital letter therefore
    // gets none, just like an unknown state.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not_observed",
         "Creation is not yet confirmed. The original request may still commit. Any retry must use the same operation "
         "ID and identical options.\n"},
        {"committed",
         "Credentials were created. This receipt contains no secrets and does not confirm that the credentials are "
         "still active.\n"},
        {"Committed", ""},
        {"unknown", ""},
    };
    for (const auto& [state, note] : cases) {
        server.on("GET", path, FakeResponse::jsonValue(200, {{"state", state}}));
        auto r = runner.run({"client", "credentials", "status", "--client", kClient, "--operation-id", kOperation});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, note) << state;
        EXPECT_NE(r.out.find(state), std::string::npos);
        EXPECT_EQ(server.lastRequest().path, path);
        // In JSON mode the note is left out, so stderr stays empty for every state.
        auto j = runner.run({"client", "credentials", "status", kClient, "--operation-id", kOperation, "-o", "json"});
        EXPECT_EQ(j.err, "");
        EXPECT_EQ(json::parse(j.out), json({{"state", state}}));
    }
}

// The list joins two endpoints into one, groups first, and marks each entry with a kind so the two
// can be told apart.
TEST_F(Credentials, ListMergesGroupsAndStandaloneCredentials) {
    server.on("GET", kClientPath + "/credential-groups",
              FakeResponse::jsonValue(200, {{"items", {{{"id", kGroup}, {"kind", "x"}}, "skipped"}}}));
    server.on("GET", kClientPath + "/access-credentials",
              FakeResponse::jsonValue(200, {{"items", {{{"id", kCredential}, {"status", "active"}}}}}));
    // The string entry is skipped because it is not an object. The kind sent by the server, x, is
    // overwritten, and the credential gains a kind that it did not have.
    EXPECT_EQ(okJSON({"client", "credentials", "ls", kClient}),
              json({{"items",
                     {{{"id", kGroup}, {"kind", "credential_group"}},
                      {{"id", kCredential}, {"status", "active"}, {"kind", "credential"}}}}}));
    auto human = ok({"client", "credentials", "list", "--client", kClient});
    // The header of the first column starts at offset 1, after one leading character.
    EXPECT_EQ(human.out.substr(0, human.out.find('\n')).find("KIND"), 1u) << human.out;
    EXPECT_NE(human.out.find("credential_group"), std::string::npos);

    // An empty items array and a response without items count the same. When neither source has
    // entries, the merged items value is null and not an empty array.
    server.on("GET", kClientPath + "/credential-groups", FakeResponse::jsonValue(200, {{"items", json::array()}}));
    server.on("GET", kClientPath + "/access-credentials", FakeResponse::jsonValue(200, json::object()));
    EXPECT_EQ(okJSON({"client", "credentials", "list", kClient}), json({{"items", nullptr}}));
    auto empty = ok({"client", "credentials", "list", kClient});
    // A single newline means that the table consists of its header row alone.
    EXPECT_EQ(std::count(empty.out.begin(), empty.out.end(), '\n'), 1);
    EXPECT_NE(empty.out.find("ACTIVE_CREDENTIAL_COUNT"), std::string::npos);
}

// Groups are fetched first, and an error there ends the command before the credentials are
// requested. No partial list is printed.
TEST_F(Credentials, ListStopsAtTheFirstFailure) {
    server.on("GET", kClientPath + "/credential-groups",
              FakeResponse::jsonValue(403, {{"error", {{"code", "forbidden"}, {"message", "no"}}}}));
    fails({"client", "credentials", "list", kClient}, "control plane returned 403 Forbidden: forbidden: no");
    EXPECT_EQ(server.requests("GET", kClientPath + "/access-credentials").size(), 0u);
}

// The duration is checked before the group id, so the first case complains about --by even though
// its id is valid. A single credential cannot be extended, hence the prefix error for kCredential.
TEST_F(Credentials, ExtendNeedsAGroupAndAPositiveDuration) {
    fails({"client", "credentials", "extend", kGroup}, "--by must be a positive duration");
    fails({"client", "credentials", "extend", kGroup, "--by", "0s"}, "--by must be a positive duration");
    fails({"client", "credentials", "extend", kGroup, "--by", "-1h"}, "--by must be a positive duration");
    fails({"client", "credentials", "extend", "--by", "1h"}, "credential-group id is required");
    fails({"client", "credentials", "extend", kCredential, "--by", "1h"},
          "credential-group id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)");
    EXPECT_EQ(server.requestCount(), 0u);

    const std::string path = std::string("/api/client-credential-groups/") + kGroup + "/extend";
    server.on("POST", path, FakeResponse::jsonValue(200, {{"id", kGroup}}));
    okJSON({"client", "credentials", "extend", "--credential-group", kGroup, "--by", "90m"});
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"extend_by_seconds", 5400}}));
    // The sign is tested on the duration as given, before it is cut to whole seconds. So 0.5s
    // passes the check and is sent as 0, while 0s is refused above.
    okJSON({"client", "credentials", "extend", kGroup, "--by", "0.5s"});
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"extend_by_seconds", 0}}));
}

// Renders from a manifest the user kept, without issuing anything. Unlike the render call made by
// create, this body also has a connections key.
TEST_F(Credentials, SetupRenderSendsTheHeldManifest) {
    server.on("POST", kRenderPath, FakeResponse::jsonValue(200, rendered("dotenv", true, "A=1\n")));
    const std::string file = writeFile("manifest.json", kManifest.dump());
    // Both sides of the connection pair are trimmed around the equals sign.
    auto r = ok({"client", "setup", "render", "--client", kClient, "--manifest-file", file, "--format", "dotenv",
                 "--connection", " item_1 = conn_b "});
    EXPECT_EQ(r.out, "A=1\n");
    EXPECT_EQ(server.lastRequest().bodyJSON(),
              json({{"manifest", kManifest},
                    {"connections", {{{"item_id", "item_1"}, {"connection_id", "conn_b"}}}},
                    {"formats", {"dotenv"}}}));

    // Standard input is the default, also for a blank --manifest-file.
    server.on("POST", kRenderPath, FakeResponse::jsonValue(200, {{"rendered", json::object()}}));
    // The first run passes no file option and the second a blank one. Both must read the same
    // standard input.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--manifest-file", " "}}) {
        runner.input = kManifest.dump();
        std::vector<std::string> args = {"client", "setup", "render", "--client", kClient};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(okJSON(args), json({{"rendered", json::object()}}));
        // With no options the connections are sent as null and the formats default to json alone.
        EXPECT_EQ(server.lastRequest().bodyJSON(),
                  json({{"manifest", kManifest}, {"connections", nullptr}, {"formats", {"json"}}}));
    }
}

TEST_F(Credentials, SetupRenderChecksItsInputBeforeTheRequest) {
    const std::string conn =
        "connection must select one item_id=connection_id per issued item; inspect manifest items[].connections";
    struct Case {
        std::string input;
        std::vector<std::string> extra;
        // Empty means that the full text is not pinned and the loop checks the start of the
        // message instead.
        std::string message;
    };
    // The unfinished brace fails inside the JSON parser, whose wording is not fixed here. In the
    // fourth case a and a padded a are the same item after trimming, so a repeated item is
    // refused. The next three lack a connection id, an item id and the equals sign.
    const std::vector<Case> cases = {
        {"null", {}, "setup manifest must be a valid JSON object: manifest is null"},
        {"[1]", {}, "setup manifest must be a valid JSON object: manifest is an array"},
        {"{", {}, ""},
        {"{}", {"--connection", "a=b", "--connection", " a =c"}, conn},
        {"{}", {"--connection", "a="}, conn},
        {"{}", {"--connection", "=b"}, conn},
        {"{}", {"--connection", "ab"}, conn},
        {"{}", {"--manifest-file", "missing.json"}, "open missing.json: no such file or directory"},
    };
    for (const auto& c : cases) {
        runner.input = c.input;
        std::vector<std::string> args = {"client", "setup", "render", "--client", kClient};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = runner.run(args);
        EXPECT_EQ(r.exitCode, 1) << c.input;
        if (!c.message.empty()) {
            EXPECT_EQ(r.err, c.message + "\n");
        } else {
            EXPECT_EQ(r.err.rfind("setup manifest must be a valid JSON object: ", 0), 0u) << r.err;
        }
    }
    fails({"client", "setup", "render"}, "client id is required");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Credentials, SetupOptionsTable) {
    const std::string path = kClientPath + "/setup/options";
    // One complete option, one entry that is not an object, and one option with nothing but an
    // alias. The table must skip the second and still show the third.
    const json response = {
        {"options",
         {{{"binding_alias", "gh"},
           {"credential_shape", {{"display_name", "Bearer header"}}},
           {"access_method", {{"id", "bearer_token"}}},
           {"endpoint", {{"shape", "path_routing"}, {"url", "https://dp.example/gh"}}},
           {"recommended", true},
           {"render_formats", {" shell ", "", "curl"}},
           {"selection",
            {{"shape_id", "bearer"}, {"access_method", "bearer_token"}, {"endpoint_shape", "path_routing"}}}},
          "not an object",
          {{"binding_alias", "bare"}}}}};
    server.on("GET", path, FakeResponse::jsonValue(200, response));
    auto r = ok({"client", "setup", "options", kClient});
    std::vector<std::string> lines;
    // Splits the output at newlines. Text after the last newline is not collected, so the count
    // below holds finished lines only.
    for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(r.out.substr(start, end - start));
    // The header plus two rows; the string entry adds none.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_NE(lines[0].find("BINDING"), std::string::npos);
    EXPECT_LT(lines[0].find("CONNECTION"), lines[0].find("ACCESS_METHOD"));
    EXPECT_LT(lines[0].find("FORMATS"), lines[0].find("ITEM"));
    // Format names are trimmed and empty ones dropped before joining, so the blank entry leaves no
    // double comma.
    EXPECT_NE(lines[1].find("shell,curl"), std::string::npos);
    // The item cell joins alias, shape, access method and endpoint shape in the order that create
    // expects for --item, so it can be copied into that option.
    EXPECT_NE(lines[1].find("gh:bearer:bearer_token:path_routing"), std::string::npos);
    EXPECT_NE(lines[1].find("Bearer header"), std::string::npos);
    // Missing selection fields are printed as a marker instead of dropping the row or failing.
    EXPECT_NE(lines[2].find("bare:<nil>:<nil>:<nil>"), std::string::npos);

    // JSON mode passes the response through unchanged, including the entry that the table skips.
    EXPECT_EQ(okJSON({"client", "setup", "options", kClient}), response);
    fails({"client", "setup", "options"}, "accepts 1 arg(s), received 0");
    fails({"client", "setup", "options", "cgrp_0123456789abcdef"},
          "client id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)");
}
