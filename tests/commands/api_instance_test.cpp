/*
 * Runs the `api` commands against a fake HTTP server and compares the arriving request, the
 * printed result and the error text with exact expected values. A typical test registers a canned
 * response by method and path, runs a command line through the shared runner, then reads the last
 * recorded request back from the server. The groups cover guided and raw creation, listing and
 * single-instance calls, update, test, secret rotation and adapter lookup. Several tests of
 * rejected input end by checking the request count, which shows that a bad command line stops
 * before anything is sent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_test.h"

using namespace zelk::testing;
using nlohmann::json;

namespace {

// The value has to look like a real id, because the commands check prefix and form before sending:
// the same tail after cli_ is refused for its prefix, and api_.. for its form.
const std::string kInstance = "api_0123456789abcdefgh";
// A second well-formed id, so a test can pass two ids at once and see which one reaches the path.
const std::string kOther = "api_zyxwvutsrqponmlkji";
// Built from kInstance at start-up, so it must stay below it; namespace-scope variables in one
// file are initialised in order of definition.
const std::string kInstancePath = "/api/api-instances/" + kInstance;

struct APIInstance : CommandTest {
    // Takes base by value, so the append changes a copy. The extra arguments land after the base
    // ones, which lets a case table hold just the part that varies.
    std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& extra) {
        base.insert(base.end(), extra.begin(), extra.end());
        return base;
    }

    // The reply holds id but no api_instance_id, so when that member shows up in the output it was
    // added by the command. The name is "demo" whatever name the request carried.
    void programCreate() {
        server.on("POST", "/api/api-instances", FakeResponse::jsonValue(201, {{"id", kInstance}, {"name", "demo"}}));
    }
};

// The origin_access document expected when a raw create names no source range, and also when an
// update clears the ranges.
const json kDisabledOrigin = {{"ip_filter_enabled", false}, {"allowed_source_cidrs", json::array()}};

}  // namespace

// ---- create general ----

TEST_F(APIInstance, CreateGeneralBuildsTheAdapterDocumentsFromFlags) {
    programCreate();
    // Both value and credential are present, and value wins: "Bearer sk_live_1" loses its prefix
    // and replaces "old" under the credential key. The unknown member extra must pass through
    // unchanged.
    runner.input = R"({"value":"Bearer sk_live_1","credential":"old","extra":1})";
    // The padded arguments pin down a different treatment for each flag. The name keeps its
    // spaces, the base URL is trimmed, " get " is trimmed and upper-cased to GET, while " head "
    // is trimmed but stays lower case. The test headers are checked as an object yet sent as the
    // original string, spaces included. An empty --test-config-json document is tolerated here,
    // although one with members is refused.
    auto result = okJSON({"api",
                          "create",
                          "general",
                          "--name",
                          " demo ",
                          "--base-url",
                          " https://api.example.com ",
                          "--rewrite",
                          "replace_base_path",
                          "--auth",
                          "bearer-header",
                          "--allowed-method",
                          " get ",
                          "--allowed-method",
                          "post",
                          "--tags-json",
                          R"({"env":"prod"})",
                          "--test-method",
                          " head ",
                          "--test-url",
                          "/status",
                          "--test-headers-json",
                          R"( {"X-A": "1"} )",
                          "--test-body",
                          "ping",
                          "--allow-source-cidr",
                          "10.1.2.3/8",
                          "--allow-source-cidr",
                          "192.168.0.1/32",
                          "--credential-stdin",
                          "--test-config-json",
                          " {} "});
    EXPECT_EQ(result["api_instance_id"], kInstance);
    EXPECT_EQ(server.lastRequest().bodyJSON(),
              json({{"adapter_id", "general"},
                    {"name", " demo "},
                    {"tags", {{"env", "prod"}}},
                    {"config",
                     {{"http",
                       {{"base_url", "https://api.example.com"},
                        {"rewrite", {{"mode", "replace_base_path"}}},
                        {"allowed_methods", {"GET", "POST"}}}},
                      {"auth_mode", "bearer"}}},
                    {"test_config",
                     {{"method", "head"}, {"url", "/status"}, {"headers", R"( {"X-A": "1"} )"}, {"body", "ping"}}},
                    {"origin_access",
                     {{"ip_filter_enabled", true}, {"allowed_source_cidrs", {"10.0.0.0/8", "192.168.0.1/32"}}}},
                    {"credential", {{"credential", "sk_live_1"}, {"extra", 1}}}}));
}

TEST_F(APIInstance, CreateGeneralPrintsNextStepsOnlyInHumanMode) {
    programCreate();
    auto human = runner.run({"api", "create", "general", "--base-url", "https://x.example"});
    EXPECT_EQ(human.exitCode, 0) << human.err;
    // The hint goes to the error stream and is filled with the id from the reply, which keeps
    // standard output for the result itself.
    EXPECT_EQ(human.err, "Next:\n  zelk client bind <client-id> --api-instance " + kInstance +
                             " --alias <route-alias>\n  zelk client create --help\n");
    EXPECT_NE(human.out.find(kInstance), std::string::npos);

    // With JSON output the hint must vanish, so that standard output parses as one document and
    // the error stream stays empty.
    auto machine = runner.run({"api", "create", "general", "--base-url", "https://x.example", "-o", "json"});
    EXPECT_EQ(machine.err, "");
    EXPECT_EQ(json::parse(machine.out), json({{"id", kInstance}, {"name", "demo"}, {"api_instance_id", kInstance}}));

    // Joining both streams checks in one comparison that quiet mode prints nothing on either.
    auto quiet = runner.run({"api", "create", "general", "--base-url", "https://x.example", "--quiet"});
    EXPECT_EQ(quiet.out + quiet.err, "");
}

TEST_F(APIInstance, CreateGeneralModesAndLocations) {
    programCreate();
    struct Case {
        std::vector<std::string> flags;
        json config;
    };
    // The document expected when --rewrite is absent or empty; the default mode is
    // append_base_path. The copy named fixed differs in the mode alone.
    const json base = {{"base_url", "https://x.example"}, {"rewrite", {{"mode", "append_base_path"}}}};
    json fixed = base;
    fixed["rewrite"]["mode"] = "fixed_base_url";
    // Empty flag values fall back to the defaults, as if the flag were absent. Hyphenated and
    // underscored spellings both occur, and query-param is sent as "query". The location comes
    // from the flag that belongs to the chosen mode, so with query-param the value "ignored" of
    // --header-name has no effect.
    const std::vector<Case> cases = {
        {{}, {{"http", base}, {"auth_mode", "none"}}},
        {{"--rewrite", "", "--auth", ""}, {{"http", base}, {"auth_mode", "none"}}},
        {{"--rewrite", "fixed-base-url", "--auth", " basic "}, {{"http", fixed}, {"auth_mode", "basic"}}},
        {{"--auth", "custom_header", "--header-name", " X-Key "},
         {{"http", base}, {"auth_mode", "custom_header"}, {"auth_location", "X-Key"}}},
        {{"--auth", "query-param", "--param-name", "key", "--header-name", "ignored"},
         {{"http", base}, {"auth_mode", "query"}, {"auth_location", "key"}}},
    };
    // Modes other than none need a credential, while none accepts one too, so a single file serves
    // the whole table.
    const std::string credential = writeFile("credential.json", R"({"credential":"s"})");
    for (const auto& c : cases) {
        okJSON(with({"api", "create", "general", "--base-url", "https://x.example", "--credential-file", credential},
                    c.flags));
        // Looks at config alone, since the credential differs between modes. The printed flags
        // tell which row failed.
        EXPECT_EQ(server.lastRequest().bodyJSON()["config"], c.config) << testing::PrintToString(c.flags);
    }
}

TEST_F(APIInstance, CreateGeneralChecksFlagsInOrderBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // This path is left uncreated, so that opening it fails with the system's message.
    const std::string missing = (runner.dir() / "missing.json").string();
    const std::string notJSON = writeFile("bad.json", "{");
    const std::string array = writeFile("array.json", "[1]");
    const std::string body = writeFile("body.txt", "b");
    // Many rows contain two or more faults, and the expected message names the one that is checked
    // first. For general, the order shown is base URL, rewrite, auth, location name, allowed
    // methods, test headers, test body, then credential. For example, a missing base URL hides
    // both "Bearer" and "bad", and once the URL is given the rewrite error comes before the auth
    // error. Moving a check in the command can therefore break a row even if each message stays
    // the same. Auth names are case-sensitive: "bearer" is accepted, "Bearer" is not.
    const std::vector<Case> cases = {
        {{"--tags-json", "[]", "--base-url", ""},
         "tags-json must be a valid JSON object: cannot decode array into a JSON object"},
        {{"other"},
         "typed create helper \"other\" is not supported yet; use --adapter and --config-json for raw create"},
        {{"general", "--adapter", "raw", "--config-json", "{}"},
         "create general cannot be combined with --adapter \"raw\""},
        {{"general", "--adapter", "general", "--config-json", "{}"},
         "create general cannot be combined with --config-json"},
        {{"general", "--test-config-json", "{\"a\":1}"}, "create general cannot be combined with --test-config-json"},
        {{"general", "--auth", "Bearer", "--rewrite", "bad"}, "--base-url is required for create general"},
        {{"general", "--base-url", "u", "--auth", "Bearer", "--rewrite", "bad"},
         "--rewrite must be append-to-base-path, replace-base-path, or fixed-base-url"},
        {{"general", "--base-url", "u", "--auth", "Bearer", "--allowed-method", " "},
         "--auth must be none, bearer-header, basic-auth, custom-header, or query-param"},
        {{"general", "--base-url", "u", "--auth", "bearer_header"},
         "--auth must be none, bearer-header, basic-auth, custom-header, or query-param"},
        {{"general", "--base-url", "u", "--auth", "custom-header", "--header-name", " "},
         "--header-name is required when --auth is custom-header"},
        {{"general", "--base-url", "u", "--auth", "query", "--allowed-method", " "},
         "--param-name is required when --auth is query-param"},
        {{"general", "--base-url", "u", "--allowed-method", "GET", "--allowed-method", "  ", "--test-headers-json",
          "["},
         "--allowed-method cannot be empty"},
        {{"general", "--base-url", "u", "--test-headers-json", "[1]", "--test-body", "a", "--test-body-file", body},
         "test-headers-json must be a valid JSON object: cannot decode array into a JSON object"},
        {{"general", "--base-url", "u", "--test-body", "a", "--test-body-file", body, "--auth", "bearer"},
         "use only one of --test-body or --test-body-file"},
        {{"general", "--base-url", "u", "--test-body-file", missing},
         "open " + missing + ": no such file or directory"},
        {{"general", "--base-url", "u", "--auth", "bearer"},
         "credential input is required: use --credential-file or --credential-stdin"},
        {{"general", "--base-url", "u", "--auth", "basic", "--credential-file", notJSON, "--credential-stdin"},
         "use only one of --credential-file or --credential-stdin"},
        {{"general", "--base-url", "u", "--auth", "basic", "--credential-file", array},
         "credential input must be a valid JSON object: cannot decode array into a JSON object"},
        {{"general", "--base-url", "u", "--auth", "basic", "--credential-stdin"},
         "credential input must be valid JSON"},
        {{"general", "--base-url", "u", "--credential-file", notJSON}, "credential input must be valid JSON"},
        {{"general", "--base-url", "u", "--allow-source-cidr", "10.0.0.0/33"},
         "zelk_invalid_request: Request Origin Access contains an invalid CIDR. (invalid_origin_access_cidr)"},
        {{"a", "b"}, "accepts at most 1 arg(s), received 2"},
    };
    for (const auto& c : cases) {
        // Set again for each row, so the row that reads its credential from standard input gets
        // text that cannot be parsed, whatever an earlier run did with the input.
        runner.input = "not json";
        fails(with({"api", "create"}, c.args), c.message);
    }
    // One count after the loop covers all rows, because a request from any of them would raise it.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(APIInstance, CreateGeneralWithAuthNoneSendsAnEmptyCredential) {
    programCreate();
    runner.input = R"({"value":"unused"})";
    // Without a credential flag the waiting input plays no part, and the credential is still sent
    // as an empty object instead of being left out.
    okJSON({"api", "create", "general", "--base-url", "u"});
    EXPECT_EQ(server.lastRequest().bodyJSON()["credential"], json::object());
    // Now the input is requested, but with auth mode none its content is dropped. It must still
    // parse: the ordered checks above expect an error for a broken file in this mode.
    okJSON({"api", "create", "general", "--base-url", "u", "--credential-stdin"});
    EXPECT_EQ(server.lastRequest().bodyJSON()["credential"], json::object());
}

TEST_F(APIInstance, CreateGeneralCredentialRules) {
    programCreate();
    struct Case {
        std::string input;
        json sent;
    };
    // Exactly one leading "Bearer " is removed, matched by case and with a single space: "Bearer
    // Bearer t" becomes "Bearer t", "bearer t" stays as it is, and two spaces after the word leave
    // " t". A value that is not a string replaces credential untouched, and a document with
    // neither member is sent as given.
    const std::vector<Case> cases = {
        {R"({"value":"Bearer Bearer t"})", {{"credential", "Bearer t"}}},
        {R"({"credential":"bearer t"})", {{"credential", "bearer t"}}},
        {R"({"credential":"Bearer  t"})", {{"credential", " t"}}},
        {R"({"value":{"k":1},"credential":"x"})", {{"credential", {{"k", 1}}}}},
        {R"({"username":"u","password":"p"})", {{"username", "u"}, {"password", "p"}}},
    };
    for (const auto& c : cases) {
        runner.input = c.input;
        okJSON({"api", "create", "general", "--base-url", "u", "--auth", "bearer", "--credential-stdin"});
        EXPECT_EQ(server.lastRequest().bodyJSON()["credential"], c.sent) << c.input;
    }
    // null is valid JSON, so this must reach the object check and report the kind found, not the
    // message for unparsable input.
    runner.input = "null";
    fails({"api", "create", "general", "--base-url", "u", "--auth", "bearer", "--credential-stdin"},
          "credential input must be a valid JSON object: cannot decode null into a JSON object");
}

TEST_F(APIInstance, CreateGeneralTestBodyFromFile) {
    programCreate();
    // The file ends in a newline on purpose: the body must be sent as text, byte for byte, and not
    // be parsed or trimmed. Members of test_config without a flag are left out.
    const auto body = writeFile("body.json", "{\"ping\": true}\n");
    okJSON({"api", "create", "general", "--base-url", "u", "--test-body-file", body});
    EXPECT_EQ(server.lastRequest().bodyJSON()["test_config"], json({{"body", "{\"ping\": true}\n"}}));
}

// ---- raw create ----

TEST_F(APIInstance, RawCreateWithoutFlagsSendsEmptyDocuments) {
    // A reply without a body must still print as an empty JSON object. There is no id to copy, so
    // no api_instance_id may appear either.
    server.on("POST", "/api/api-instances", FakeResponse::empty(204));
    auto r = ok({"api", "new", "-o", "json"});
    EXPECT_EQ(json::parse(r.out), json::object());
    // Raw create sends each member even when nothing was given: empty strings for the texts and
    // empty objects for the documents.
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"adapter_id", ""},
                                                     {"name", ""},
                                                     {"tags", json::object()},
                                                     {"config", json::object()},
                                                     {"test_config", json::object()},
                                                     {"credential", json::object()},
                                                     {"origin_access", kDisabledOrigin}}));
}

TEST_F(APIInstance, RawCreateEmbedsTheJSONDocuments) {
    // The reply already has its own api_instance_id, which must survive; the copy from id is only
    // made when that member is absent.
    server.on("POST", "/api/api-instances",
              FakeResponse::jsonValue(201, {{"id", kInstance}, {"api_instance_id", "kept"}}));
    const auto credential = writeFile("c.json", R"(  {"token":"t"} )");
    // The flags of the guided form have no effect here, and --auth is not even validated, since
    // "ignored" would be refused by create general. A blank --test-config-json counts as an empty
    // document. The credential passes through with its own member names.
    auto r = runner.run({"api", "create", "--adapter", "github", "--config-json", R"({"org":"acme"})",
                         "--test-config-json", " ", "--credential-file", credential, "--base-url", "ignored", "--auth",
                         "ignored", "-T", "team_0123456789abcdefgh", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["api_instance_id"], "kept");
    const auto request = server.lastRequest();
    // The team given with -T travels in a header and does not show up in the body compared below.
    EXPECT_EQ(request.header("X-ZELK-Team-ID"), "team_0123456789abcdefgh");
    EXPECT_EQ(request.bodyJSON(), json({{"adapter_id", "github"},
                                        {"name", ""},
                                        {"tags", json::object()},
                                        {"config", {{"org", "acme"}}},
                                        {"test_config", json::object()},
                                        {"credential", {{"token", "t"}}},
                                        {"origin_access", kDisabledOrigin}}));
}

TEST_F(APIInstance, RawCreateChecksInputBeforeAnyRequest) {
    // Both inputs are faulty and the credential error wins, so the credential is read before the
    // config document is checked. The next call repeats the bad config alone to show its own
    // message.
    fails({"api", "create", "--config-json", "[]", "--credential-file", writeFile("bad.json", "x")},
          "credential input must be valid JSON");
    fails({"api", "create", "--config-json", "[]"},
          "config-json must be a valid JSON object: cannot decode array into a JSON object");
    fails({"api", "create", "--test-config-json", "1"},
          "test-config-json must be a valid JSON object: cannot decode number into a JSON object");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(APIInstance, CreateReportsServiceErrors) {
    // The error code and message are taken out of the reply's nested error object and joined after
    // the HTTP status line.
    server.on("POST", "/api/api-instances",
              FakeResponse::jsonValue(422, {{"error", {{"code", "zelk_invalid_request"}, {"message", "bad config"}}}}));
    auto r = fails({"api", "create", "general", "--base-url", "u"},
                   "control plane returned 422 Unprocessable Entity: zelk_invalid_request: bad config");
}

// ---- list, show, delete, enable, disable ----

TEST_F(APIInstance, ListPrintsTheColumns) {
    // The item has a member without a column, which must stay hidden, and lacks the two time
    // members, whose headings must still be printed.
    server.on("GET", "/api/api-instances",
              FakeResponse::jsonValue(200, {{"items",
                                             {{{"id", kInstance},
                                               {"name", "demo"},
                                               {"adapter_id", "general"},
                                               {"status", "active"},
                                               {"test_evidence_state", "passed"},
                                               {"extra", "hidden"}}}}}));
    auto r = ok({"api", "ls"});
    // The id is 22 characters long, so the ID column is 22 wide plus a gap of two. The row ends
    // right after "passed": the empty last cells leave no trailing spaces.
    EXPECT_EQ(r.out,
              " ID                      NAME  ADAPTER_ID  STATUS  TEST_EVIDENCE_STATE  LAST_USED_AT  LAST_TESTED_AT\n"
              " " +
                  kInstance + "  demo  general     active  passed\n");
    fails({"api", "list", "extra"}, "unknown command \"extra\" for \"zelk api list\"");
}

TEST_F(APIInstance, SingleInstanceCommandsUseTheirPaths) {
    struct Case {
        std::vector<std::string> args;
        std::string method;
        std::string path;
    };
    // The rm row passes two different ids: the flag wins over the positional argument, and its
    // padding is trimmed. This differs from explain, where an argument and a flag that disagree
    // are an error.
    const std::vector<Case> cases = {
        {{"show", kInstance}, "GET", kInstancePath},
        {{"get", "--api-instance", kInstance}, "GET", kInstancePath},
        {{"delete", kInstance}, "DELETE", kInstancePath},
        {{"rm", kOther, "--api-instance", " " + kInstance + " "}, "DELETE", kInstancePath},
        {{"enable", kInstance}, "POST", kInstancePath + "/enable"},
        {{"disable", kInstance}, "POST", kInstancePath + "/disable"},
    };
    for (const auto& c : cases) {
        server.on(c.method, c.path, FakeResponse::jsonValue(200, {{"id", kInstance}, {"status", "ok"}}));
        // The reply is printed unchanged; unlike create, these commands add no api_instance_id.
        EXPECT_EQ(okJSON(with({"api"}, c.args)), json({{"id", kInstance}, {"status", "ok"}}));
        const auto request = server.lastRequest();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.path, c.path);
        // enable and disable take no input but must still send an empty JSON object as the body.
        if (c.method == "POST") {
            EXPECT_EQ(request.bodyJSON(), json::object());
        }
    }
}

TEST_F(APIInstance, InstanceIDsAreCheckedBeforeAnyRequest) {
    // All six commands must apply the same id checks. A blank argument and a blank flag count as
    // missing, the prefix is judged separately from the rest of the id, and the number of
    // arguments is checked first, since "a" and "b" are not valid ids either.
    for (const std::string command : {"show", "delete", "enable", "disable", "update", "test"}) {
        fails({"api", command}, "api-instance id is required");
        fails({"api", command, "  ", "--api-instance", " "}, "api-instance id is required");
        fails({"api", command, "cli_0123456789abcdefgh"},
              "api-instance id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)");
        fails({"api", command, "api_.."},
              "api-instance id is invalid: zelk_invalid_request: Invalid ZELK id. (invalid_id)");
        fails({"api", command, "a", "b"}, "accepts at most 1 arg(s), received 2");
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

// ---- update ----

TEST_F(APIInstance, UpdateWithoutFlagsSendsNameAndStatusOnly) {
    server.on("PATCH", kInstancePath, FakeResponse::jsonValue(200, {{"id", kInstance}}));
    okJSON({"api", "edit", kInstance});
    // Name and status are sent even when empty, while revision, tags, config, test_config and
    // origin_access are absent unless their flags are used.
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"name", ""}, {"status", ""}}));
}

TEST_F(APIInstance, UpdateSendsTheGivenFields) {
    server.on("PATCH", kInstancePath, FakeResponse::jsonValue(200, {{"id", kInstance}}));
    // A config of null is sent as JSON null, but a blank test config is left out altogether, where
    // raw create would send an empty object. The IPv6 range is trimmed and masked, so
    // 2001:db8::1/32 becomes 2001:db8::/32.
    okJSON({"api", "update", kInstance, "--name", "n", "--status", "disabled", "--expected-revision",
            "9007199254740993", "--tags-json", R"({"a":"b"})", "--config-json", "null", "--test-config-json", " ",
            "--allow-source-cidr", " 2001:db8::1/32 "});
    const auto request = server.lastRequest();
    // The revision is 2^53 + 1, the first whole number a double cannot hold; a detour through
    // floating point would give 9007199254740992. Searching the raw text also shows that it is
    // written as a plain number, not as a string.
    EXPECT_NE(request.body.find("\"expected_revision\":9007199254740993"), std::string::npos) << request.body;
    EXPECT_EQ(request.bodyJSON(),
              json({{"name", "n"},
                    {"status", "disabled"},
                    {"expected_revision", 9007199254740993LL},
                    {"tags", {{"a", "b"}}},
                    {"config", nullptr},
                    {"origin_access", {{"ip_filter_enabled", true}, {"allowed_source_cidrs", {"2001:db8::/32"}}}}}));

    // Clearing sends an explicit disabled filter with an empty list. Leaving origin_access out
    // would look the same as not using the flag.
    okJSON({"api", "update", kInstance, "--clear-source-cidrs"});
    EXPECT_EQ(server.lastRequest().bodyJSON(),
              json({{"name", ""}, {"status", ""}, {"origin_access", kDisabledOrigin}}));
}

TEST_F(APIInstance, UpdateChecksBeforeAnyRequest) {
    // Zero is refused as well as negative numbers, so it cannot serve as a way to say "no
    // revision"; for that the flag is left out.
    fails({"api", "update", kInstance, "--expected-revision", "0"}, "--expected-revision must be positive");
    fails({"api", "update", kInstance, "--expected-revision", "-3"}, "--expected-revision must be positive");
    fails({"api", "update", kInstance, "--tags-json", "[]"},
          "tags-json must be a valid JSON object: cannot decode array into a JSON object");
    fails({"api", "update", kInstance, "--allow-source-cidr", "10.0.0.0/8", "--clear-source-cidrs"},
          "--allow-source-cidr cannot be combined with --clear-source-cidrs");
    EXPECT_EQ(server.requestCount(), 0u);
}

// ---- test ----

TEST_F(APIInstance, TestBuildsTheTarget) {
    server.on("POST", kInstancePath + "/test", FakeResponse::jsonValue(200, {{"passed", true}}));
    struct Case {
        std::vector<std::string> flags;
        json target;
    };
    // The target starts from --target-json, with blank or null meaning an empty object, and the
    // other flags are laid over it. In the longest row a blank preset keeps "old", " a = 1=2 " is
    // split at its first equals sign into key a, the empty parameter is skipped, a=3 then replaces
    // the earlier a, and "b=" stores an empty string. Members not named by a flag, keep and path,
    // survive. Parameters that are not an object, such as [1], are replaced by a new one.
    const std::vector<Case> cases = {
        {{}, json::object()},
        {{"--target-json", " "}, json::object()},
        {{"--target-json", "null", "--preset", " list ", "--param", "a=1"},
         {{"preset", "list"}, {"parameters", {{"a", "1"}}}}},
        {{"--target-json", R"({"preset":"old","parameters":{"keep":"k","a":"x"},"path":"/p"})", "--preset", " ",
          "--param", " a = 1=2 ", "--param", "", "--param", "a=3", "--param", "b="},
         {{"preset", "old"}, {"parameters", {{"keep", "k"}, {"a", "3"}, {"b", ""}}}, {"path", "/p"}}},
        {{"--target-json", R"({"parameters":[1]})", "--param", "x=y"}, {{"parameters", {{"x", "y"}}}}},
    };
    for (const auto& c : cases) {
        okJSON(with({"api", "test", kInstance}, c.flags));
        EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"target", c.target}})) << testing::PrintToString(c.flags);
    }
}

TEST_F(APIInstance, TestChecksItsInputBeforeAnyRequest) {
    fails({"api", "test", kInstance, "--param", "novalue"}, "--param must use key=value");
    // The key is trimmed before it is tested, so a space in front of the equals sign counts as no
    // key. An empty value is allowed, an empty key is not.
    fails({"api", "test", kInstance, "--param", " =v"}, "--param must use key=value");
    fails({"api", "test", kInstance, "--target-json", "[]"},
          "target-json must be a valid JSON object: cannot decode array into a JSON object");
    EXPECT_EQ(server.requestCount(), 0u);
}

// ---- rotate-secret ----

TEST_F(APIInstance, RotateSecretRequiresConfirmationFirst) {
    // The confirmation is checked before the id: a missing id and the malformed "bad" both give
    // the confirmation message. Once confirmed, a valid id without a credential moves on to the
    // credential error.
    fails({"api", "rotate-secret"}, "--confirm-promote is required to rotate and activate a new credential");
    fails({"api", "rotate", "bad"}, "--confirm-promote is required to rotate and activate a new credential");
    fails({"api", "rotate", kInstance, "--confirm-promote"},
          "credential input is required: use --credential-file or --credential-stdin");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(APIInstance, RotateSecretPostsTheCredential) {
    server.on("POST", kInstancePath + "/secrets/rotate", FakeResponse::jsonValue(200, {{"id", kInstance}}));
    // Unlike create general, rotation forwards the document as it stands: the member keeps the
    // name value and the text keeps its "Bearer " prefix.
    runner.input = R"( {"value":"Bearer s"} )";
    auto result =
        okJSON({"api", "rotate-secret", "--api-instance", kInstance, "--credential-stdin", "--confirm-promote"});
    // As with create, api_instance_id is filled in from the id in the reply.
    EXPECT_EQ(result, json({{"id", kInstance}, {"api_instance_id", kInstance}}));
    EXPECT_EQ(server.lastRequest().bodyJSON(),
              json({{"credential", {{"value", "Bearer s"}}}, {"confirm_promote", true}}));
}

// ---- explain ----

TEST_F(APIInstance, ExplainResolvesTheAdapterID) {
    server.on("GET", "/api/adapters/a", FakeResponse::jsonValue(200, {{"id", "a"}}));
    EXPECT_EQ(okJSON({"api", "explain", "--adapter", " a "}), json({{"id", "a"}}));
    // Giving the id twice is accepted as long as both agree.
    EXPECT_EQ(okJSON({"api", "explain", "a", "--adapter", "a"}), json({{"id", "a"}}));
    EXPECT_EQ(server.requestCount(), 2u);
    fails({"api", "explain", "a", "--adapter", "b"}, "adapter id \"a\" conflicts with --adapter \"b\"");
    fails({"api", "explain"}, "adapter id is required as an argument or with --adapter");
    fails({"api", "explain", ""}, "adapter id is required as an argument or with --adapter");
    fails({"api", "explain", ".."}, "adapter id is invalid: \"..\" is not an id");
    // The count is still 2, the two successful lookups, so none of the four refused calls sent a
    // request.
    EXPECT_EQ(server.requestCount(), 2u);
}
