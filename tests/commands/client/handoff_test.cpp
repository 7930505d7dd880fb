/*
 * Runs the `client handoff` commands against a fake Data Plane and checks both what they print and
 * what they send. The fixture points the environment at that server and leaves unreadable JSON in
 * the home. Tests program routes on `dataPlane`, run a command through the CommandTest helpers,
 * then read the recorded requests back. Programming a route again replaces its answer, while
 * request counts add up over the whole test. `server`, from the base fixture, plays the Control
 * Plane and must see no traffic.
 */
#include <gtest/gtest.h>

#include "support/command_test.h"

using namespace zelk::testing;
using nlohmann::json;

namespace {

constexpr const char* kToken = "zelk_ct_0123456789secret";

struct Handoff : CommandTest {
    FakeServer dataPlane;

    Handoff() {
        // The routes below are programmed as "/_zelk/...", so this trailing slash has to be
        // dropped before the path is joined; a doubled slash would miss them.
        runner.env["ZELK_PROXY_URL"] = dataPlane.url() + "/";
        runner.env["ZELK_TOKEN"] = kToken;
        // Set so that a Team header, if the command ever added one, would show up in
        // expectOnlyClientHeaders.
        runner.env["ZELK_TEAM_ID"] = "team_0123456789abcdef";
        // The handoff never reads the operator's files: a broken configuration must not matter.
        writeFile("home/config.json", "{ not json");
        writeFile("home/secrets.json", "{ not json");
    }

    // Compares the full list of header names, so one extra header fails the test, not just a wrong
    // value. The comparison depends on order: names are expected in lower case and sorted, which
    // is why "content-type" goes last. Host and content-length belong to the HTTP transport and
    // are skipped.
    void expectOnlyClientHeaders(const RecordedRequest& request, bool withBody) {
        std::vector<std::string> names;
        for (const auto& name : request.headerNames())
            if (name != "host" && name != "content-length") names.push_back(name);
        std::vector<std::string> expected = {"accept", "authorization"};
        if (withBody) expected.push_back("content-type");
        EXPECT_EQ(names, expected);
        EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kToken);
        EXPECT_EQ(request.header("Accept"), "application/json");
        if (withBody) {
            EXPECT_EQ(request.header("Content-Type"), "application/json");
        }
    }
};

}  // namespace

TEST_F(Handoff, InspectJoinsCapabilitiesAndBindings) {
    dataPlane.on("GET", "/_zelk/client/capabilities",
                 FakeResponse::jsonValue(200, {{"client", {{"id", "cli_1"}}}, {"options", "replaced"}}));
    // In a nlohmann initializer the triple braces matter: the inner pair is a key and value, the
    // next level an object, the outermost an array holding that one object.
    dataPlane.on("GET", "/_zelk/client/bindings",
                 FakeResponse::jsonValue(200, {{"bindings", {{{"binding_alias", "gh"}}}}, {"extra", 1}}));
    // `client` comes from the first answer, `bindings` and `options` from the second. The second
    // has no `options`, so "replaced" gives way to null rather than surviving, and the unknown key
    // `extra` is dropped.
    EXPECT_EQ(okJSON({"client", "handoff", "inspect"}),
              json({{"client", {{"id", "cli_1"}}}, {"bindings", {{{"binding_alias", "gh"}}}}, {"options", nullptr}}));
    auto requests = dataPlane.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) expectOnlyClientHeaders(request, false);
    EXPECT_EQ(server.requestCount(), 0u);

    // A capabilities answer of null counts as an empty object.
    dataPlane.on("GET", "/_zelk/client/capabilities", FakeResponse::json(200, "null"));
    // With nothing to copy, `client` is missing altogether, while `options` is still written as
    // null.
    EXPECT_EQ(okJSON({"client", "handoff", "inspect"}),
              json({{"bindings", {{{"binding_alias", "gh"}}}}, {"options", nullptr}}));
}

TEST_F(Handoff, ProxyURLRules) {
    dataPlane.on("GET", "/prefix/_zelk/client/capabilities", FakeResponse::jsonValue(200, json::object()));
    dataPlane.on("GET", "/prefix/_zelk/client/bindings", FakeResponse::jsonValue(200, json::object()));
    // Outer spaces and all three trailing slashes go, which leaves a base ending in "/prefix". The
    // flag also wins over ZELK_PROXY_URL, whose base has no prefix.
    okJSON({"client", "handoff", "inspect", "--proxy", " " + dataPlane.url() + "/prefix/// "});
    EXPECT_EQ(dataPlane.lastRequest().path, "/prefix/_zelk/client/bindings");

    const std::string invalid = "Data Plane proxy URL must be an http(s) base URL";
    const std::string host = dataPlane.url().substr(7);
    // Even an empty query, "/?", is refused, as are user information, a missing host and an
    // unclosed IPv6 bracket.
    for (const std::string& proxy : std::vector<std::string>{
             "http://" + host + "/?a=1", "http://" + host + "/?", "http://" + host + "/#top", "http://user:pw@" + host,
             "ftp://" + host, "http:///path", "http:" + host, "/relative", "http://[::1"}) {
        fails({"client", "handoff", "inspect", "--proxy", proxy}, invalid);
    }
    fails({"client", "handoff", "inspect", "--proxy", "HTTPS://"}, invalid);
    runner.env.erase("ZELK_PROXY_URL");
    // A blank --proxy counts as not given. With the variable gone too, the error is the "required"
    // one and not the "invalid" one.
    fails({"client", "handoff", "inspect", "--proxy", "  "}, "--proxy or ZELK_PROXY_URL is required");
    // Both requests belong to the successful inspect at the top; the refused URLs sent nothing,
    // though several name the live server.
    EXPECT_EQ(dataPlane.requestCount(), 2u);
}

TEST_F(Handoff, OperatorFlagsAreRefusedFirst) {
    fails({"client", "handoff", "inspect", "--server", "http://x"},
          "Client Handoff uses --proxy or ZELK_PROXY_URL; --server is an operator Control Plane flag");
    // The short forms -C and -T are reported under their long names.
    fails({"client", "handoff", "setup", "-C", "prod"},
          "Client Handoff does not use an operator CLI Context; remove --context");
    fails({"client", "handoff", "inspect", "-T", "team_0123456789abcdef"},
          "Client Handoff derives Client scope from ZELK_TOKEN; remove --team");
    fails({"client", "handoff", "inspect", "extra"}, "unknown command \"extra\" for \"zelk client handoff inspect\"");
    EXPECT_EQ(dataPlane.requestCount(), 0u);
}

TEST_F(Handoff, TokenSources) {
    dataPlane.on("GET", "/_zelk/client/setup", FakeResponse::jsonValue(200, {{"credential_group_id", "cgrp_x"}}));
    // ZELK_TOKEN is still set here, so the header proves that --token-stdin takes precedence. The
    // surrounding blanks and the newline are trimmed.
    runner.input = "  piped-token \n";
    okJSON({"client", "handoff", "setup", "--token-stdin"});
    EXPECT_EQ(dataPlane.lastRequest().header("Authorization"), "Bearer piped-token");

    runner.input = " \n\t";
    // Blank input is an error of its own; the command does not fall back to the valid ZELK_TOKEN.
    fails({"client", "handoff", "setup", "--token-stdin"}, "ZELK token from stdin is empty");

    runner.env["ZELK_TOKEN"] = "  ";
    runner.input = "";
    fails({"client", "handoff", "setup"}, "ZELK_TOKEN is required, or use --token-stdin");
    // The token is asked for before the proxy URL.
    runner.env.erase("ZELK_PROXY_URL");
    fails({"client", "handoff", "inspect"}, "ZELK_TOKEN is required, or use --token-stdin");
}

TEST_F(Handoff, SetupFetchesTheManifestOnlyForPlainJSON) {
    const json manifest = {
        {"credential_group_id", "cgrp_x"}, {"client", {{"id", "cli_1"}}}, {"items", {{{"token", "t"}}}}};
    dataPlane.on("GET", "/_zelk/client/setup", FakeResponse::jsonValue(200, manifest));
    dataPlane.on("POST", "/_zelk/client/setup/render", FakeResponse::jsonValue(200, {{"rendered", json::object()}}));
    // No option at all and " JSON " take the same path: the format is trimmed and compared without
    // regard to case, and the manifest is fetched with GET.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--format", " JSON "}}) {
        std::vector<std::string> args = {"client", "handoff", "setup"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto r = ok(args);  // human mode shows the whole manifest, credentials included
        EXPECT_EQ(json::parse(r.out), manifest);
        EXPECT_EQ(dataPlane.lastRequest().method, "GET");
        expectOnlyClientHeaders(dataPlane.lastRequest(), false);
    }

    struct Case {
        std::vector<std::string> extra;
        json body;
    };
    // Any selection, or a format other than json, switches to a POST. Selections not given are
    // sent as null instead of being left out, and formats default to ["json"]. "shell" and "Shell"
    // become equal once lower-cased, so only one is sent.
    const std::vector<Case> cases = {
        {{"--binding", "gh"}, {{"binding_aliases", {"gh"}}, {"connections", nullptr}, {"formats", {"json"}}}},
        {{"--connection", "item_1=conn_2"},
         {{"binding_aliases", nullptr},
          {"connections", {{{"item_id", "item_1"}, {"connection_id", "conn_2"}}}},
          {"formats", {"json"}}}},
        {{"--format", "shell", "--format", "Shell"},
         {{"binding_aliases", nullptr}, {"connections", nullptr}, {"formats", {"shell"}}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"client", "handoff", "setup"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(okJSON(args), json({{"rendered", json::object()}}));
        auto request = dataPlane.lastRequest();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.bodyJSON(), c.body);
        expectOnlyClientHeaders(request, true);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Handoff, SetupWritesASingleRenderedFormat) {
    dataPlane.on("POST", "/_zelk/client/setup/render",
                 FakeResponse::jsonValue(
                     200, {{"rendered",
                            {{"aws-credentials", {{"ok", true}, {"content", "[default]\n"}, {"warnings", {"w"}}}}}}}));
    // Uses runner.run because standard output is the raw content, not JSON, even with -o json.
    // Warnings go to standard error, which keeps the output fit for redirecting into a file.
    auto r = runner.run({"client", "handoff", "setup", "--format", "aws-credentials", "-o", "json"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "[default]\n");
    EXPECT_EQ(r.err, "warning: w\n");
}

TEST_F(Handoff, FailuresBeforeAndFromTheDataPlane) {
    // Two different connections for the same item "a" are a conflict, found before anything is
    // sent.
    fails({"client", "handoff", "setup", "--connection", "a=b", "--connection", "a=c"},
          "connection must select one item_id=connection_id per issued item; inspect manifest items[].connections");
    EXPECT_EQ(dataPlane.requestCount(), 0u);

    // Valid JSON that is not an object fails with the same message as an empty or cut-off body.
    for (const auto& body : {"[1]", "\"text\"", "3", "", "{"}) {
        dataPlane.on("GET", "/_zelk/client/setup", FakeResponse::json(200, body));
        fails({"client", "handoff", "setup"}, "Data Plane returned invalid JSON");
    }

    // The token never reaches the output, not even when the service echoes it.
    dataPlane.on("GET", "/_zelk/client/setup",
                 FakeResponse::jsonValue(401, {{"error",
                                                {{"code", "unauthorized"},
                                                 {"message", std::string("token ") + kToken + " is revoked"},
                                                 {"request_id", kToken}}}}));
    fails({"client", "handoff", "setup"},
          "control plane returned 401 Unauthorized: unauthorized: token [redacted] is revoked: request_id=[redacted]");
    dataPlane.on("GET", "/_zelk/client/capabilities",
                 FakeResponse::text(502, std::string("bad gateway for ") + kToken));
    // This body is plain text, not the JSON error shape, so redaction must also cover text passed
    // on from an unstructured answer.
    auto r = runner.run({"client", "handoff", "inspect"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("control plane returned 502 Bad Gateway: ", 0), 0u) << r.err;
}
