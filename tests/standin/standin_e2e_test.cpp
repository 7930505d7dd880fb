// End to end: the real stand-in, the real echo upstream and the real zelk binary, as a new user
// would run them on one machine.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/command_test.h"
#include "support/loopback.h"
#include "support/runner.h"

using namespace zelk::testing;
using nlohmann::json;

namespace {

std::string portOf(const std::string& url) { return url.substr(url.rfind(':') + 1); }

// An upstream that answers each request with bytes written by hand, for the framings and faults a
// library server never produces. Requests are read up to the end of their headers (they carry
// no body); the answer is chosen by the last segment of the path.
class RawUpstream {
public:
    // One scripted answer. The bytes go out exactly as given, so any length, chunk size or line
    // ending in them is the test's own responsibility, right or wrong on purpose.
    struct Answer {
        std::string bytes;
        bool close = false;  // close the connection after the answer, without saying so
    };
    // The listening socket and its port are set before the thread starts: serve() reads fd_ at
    // once, and url() needs the port as soon as the constructor returns.
    explicit RawUpstream(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
        fd_ = listenOnLoopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawUpstream() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // Once the accepting thread is joined nothing can add to clients_ or connections_, so the
        // steps below see the complete lists.
        thread_.join();
        // The Data Plane keeps its connections open: end them too, or their threads wait on them.
        {
            std::lock_guard lock(mu_);
            // A thread blocked in recv gets 0 after the shutdown, which makes reply() leave its
            // loop; without this the join below could wait forever.
            for (int c : clients_) ::shutdown(c, SHUT_RDWR);
        }
        for (auto& t : connections_) t.join();
        for (int c : clients_) ::close(c);
    }
    // The address has no path, so with it as base URL the path the agent adds is what reaches
    // reply().
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    // Each connection on a thread of its own: the Data Plane's workers each keep one.
    void serve() {
        for (;;) {
            const int c = ::accept(fd_, nullptr, nullptr);
            // The destructor's shutdown of the listening socket makes accept fail, and that is how
            // this loop normally ends.
            if (c < 0) return;
            // Held for both insertions, so the descriptor and the thread of a connection are
            // recorded together.
            std::lock_guard lock(mu_);
            clients_.push_back(c);
            // The descriptor is captured by value because c ends with this pass of the loop while
            // the thread lives on.
            connections_.emplace_back([this, c] { reply(c); });
        }
    }

    // Answers requests on one connection until the peer closes it, a read fails or a scripted
    // answer asks for a close. Text read but not yet used stays in a buffer across passes, so a
    // header block split over several reads, or two requests arriving in one read, both work.
    void reply(int c) {
        std::string in;
        char buf[4096];
        for (;;) {
            // The buffer is searched before reading, so a request that already arrived behind the
            // previous one is answered without waiting for more bytes.
            const auto end = in.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                in.append(buf, static_cast<size_t>(n));
                continue;
            }
            const std::string line = in.substr(0, in.find("\r\n"));
            // Drops the header block and its four closing bytes; whatever follows is the start of
            // the next request and must stay.
            in.erase(0, end + 4);
            // Cuts out the text between the first and the last space of the request line. For "GET
            // /chunked HTTP/1.1" these are at 3 and 12, so 8 characters from position 4 are taken:
            // "/chunked".
            const std::string target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
            // The key is the text after the last slash, so "/v1/plain" finds "plain". A query
            // string would become part of the key and miss.
            const auto it = answers_.find(target.substr(target.rfind('/') + 1));
            // An unknown name gets an empty 404 and the connection stays open, since close is
            // false by default. A mistyped name thus shows up as a wrong status and not as a hang.
            const Answer answer =
                it == answers_.end() ? Answer{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"} : it->second;
            (void)::send(c, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
            // Leaving the loop ends the connection without a Connection: close header, so the peer
            // learns of it only from the socket.
            if (answer.close) break;
        }
        // Shut, not closed: the destructor shuts every connection down, and a closed descriptor's
        // number could meanwhile name another file. It closes them all once the threads are joined.
        ::shutdown(c, SHUT_RDWR);
    }

    std::map<std::string, Answer> answers_;
    // Written once before the accepting thread starts.
    int fd_ = -1;
    int port_ = 0;
    // Guards clients_ and connections_, which the accepting thread fills and the destructor walks.
    std::mutex mu_;
    // Descriptors stay listed after their connection has ended, because the destructor is the one
    // place that closes them.
    std::vector<int> clients_;
    std::vector<std::thread> connections_;
    std::thread thread_;
};

// What setup() created, as the CLI reported it. A value the CLI did not return is left as an empty
// string. The group and the credential can each be revoked by id; the endpoint and token are what
// an agent needs to send a request.
struct Wiring {
    std::string api, client, binding, group, credential, endpoint, token;
};

// The project's own Policy builder, which the stand-in runs to compile Scripted Policies.
const std::string kPolicyBuilder = std::string(ZELK_SOURCE_DIR) + "/sdk/policy/bin/zelk-policy.mjs";

class StandinE2E : public ::testing::Test {
public:
    // Order matters: the CLI needs cpURL_ from startStandin() and its environment from env_ before
    // it can log in, and the team and session are read from files that the login writes. After a
    // fatal failure here GoogleTest skips the test body but still runs TearDown.
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zelk-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        upstream_ = std::make_unique<Process>(std::vector<std::string>{ZELK_UPSTREAM_PATH}, dir_ / "upstream.out");
        // Waiting for the printed address does two jobs: it yields the port, which is not known
        // beforehand, and it holds the test back until the upstream has announced that it listens.
        upstreamURL_ = upstream_->waitForLine(dir_ / "upstream.out", "listening on ");
        ASSERT_FALSE(upstreamURL_.empty());
        startStandin("0", "0");
        // Both home directories lie under the test's own directory, so the CLI neither reads nor
        // changes the configuration of the person running the tests.
        env_ = {{"ZELK_HOME", (dir_ / "home").string()}, {"HOME", (dir_ / "user").string()}};
        auto login = zelk({"login", "--server", cpURL_});
        ASSERT_EQ(login.exitCode, 0) << login.err;
        // The operator's own session and Team, for the direct calls of the Policy tests.
        const json config = readJSONFile(dir_ / "home" / "config.json");
        // Passing the current team_ as the default means that a context without a team_id leaves
        // an earlier value in place.
        for (const auto& [name, context] : config["contexts"].items()) team_ = context.value("team_id", team_);
        std::ifstream secrets(dir_ / "home" / "secrets.json");
        const json s = json::parse(secrets);
        // The session token is needed because call() and post() speak to the Control Plane
        // directly, without the CLI that would otherwise supply it.
        for (const auto& [key, token] : s["sessions"].items()) session_ = token.get<std::string>();
        ASSERT_FALSE(team_.empty());
    }
    // The logs are printed first because they lie in the directory removed at the end, and both
    // processes are released before that directory goes.
    void TearDown() override {
        if (HasFailure()) {
            std::ifstream log(dir_ / "state" / "standin.log");
            std::cerr << "stand-in log:\n" << log.rdbuf() << "\n";
            std::ifstream err(dir_ / "standin.out.err");
            std::cerr << "stand-in standard error:\n" << err.rdbuf() << "\n";
        }
        standin_.reset();
        upstream_.reset();
        std::filesystem::remove_all(dir_);
    }

    void startStandin(const std::string& port, const std::string& dataPort,
                      const std::string& builder = kPolicyBuilder) {
        standin_ = std::make_unique<Process>(
            std::vector<std::string>{ZELK_STANDIN_PATH, "--state-dir", (dir_ / "state").string(), "--port", port,
                                     "--data-port", dataPort, "--policy-builder", builder},
            dir_ / "standin.out");
        // An empty address means the line did not appear, which the assertions below turn into a
        // failed start.
        cpURL_ = standin_->waitForLine(dir_ / "standin.out", "listening on ");
        dpURL_ = standin_->waitForLine(dir_ / "standin.out", "data plane on ");
        ASSERT_FALSE(cpURL_.empty());
        ASSERT_FALSE(dpURL_.empty());
    }

    // Runs the CLI with env_ as it stands at that moment and does not judge the exit code, so
    // tests that expect a refusal use this one and not zelkJSON().
    RunResult zelk(std::vector<std::string> args, const std::string& input = "") {
        return runBinary(args, env_, input);
    }
    // For commands that must succeed. The check is an EXPECT because ASSERT cannot be used in a
    // function that returns a value. Output that is not JSON becomes a discarded value instead of
    // an exception from the parser.
    json zelkJSON(std::vector<std::string> args, const std::string& input = "") {
        args.push_back("--output");
        args.push_back("json");
        auto r = zelk(args, input);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return json::parse(r.out, nullptr, false);
    }

    // An API Instance for the upstream, a Client bound to it, and one Credential Group.
    Wiring setup(const std::string& ttl = "2h", const std::string& baseURL = "") {
        // The steps build on each other: the binding needs the ids of the API Instance and the
        // Client, and the credentials need the binding, which they name by its alias.
        Wiring s;
        // Without a base URL the echo upstream is used with "/v1" appended, which is why tests see
        // "/v1/things" for a request to "/things". The upstream secret goes in through standard
        // input and so stays out of the argument list.
        json api = zelkJSON(
            {"api", "create", "general", "--name", "e2e-api", "--base-url",
             baseURL.empty() ? upstreamURL_ + "/v1" : baseURL, "--auth", "bearer-header", "--credential-stdin"},
            R"({"value":"Bearer upstream-e2e-secret"})");
        s.api = api.value("api_instance_id", "");
        s.client = zelkJSON({"client", "create", "--name", "e2e-agent"}).value("client_id", "");
        // The alias "demo" is what the credentials command below passes as its binding.
        s.binding = zelkJSON({"client", "bind", s.client, "--api-instance", s.api, "--alias", "demo"})
                        .value("client_binding_id", "");
        const json manifest =
            zelkJSON({"client", "credentials", "create", s.client, "--binding", "demo", "--ttl", ttl});
        s.group = manifest.value("credential_group_id", "");
        // One binding was named, so the first item is the one that matters here.
        const json item = manifest["items"][0];
        s.credential = item.value("credential_id", "");
        s.endpoint = item["endpoint"].value("url", "");
        s.token = item["authentication"].value("token", "");
        return s;
    }

    // Sends GET endpoint+path with the token; returns the response.
    httplib::Result send(const Wiring& s, const std::string& path = "/things", const std::string& method = "GET") {
        const std::string base = s.endpoint.substr(0, s.endpoint.find('/', 7));
        // A new client for each call means a new connection each time. Tests about connection
        // reuse keep a client of their own.
        httplib::Client client(base);
        httplib::Headers headers = {{"Authorization", "Bearer " + s.token}};
        const std::string target = s.endpoint.substr(base.size()) + path;
        // Any method other than "POST" is sent as GET.
        if (method == "POST") return client.Post(target, headers, "{}", "application/json");
        return client.Get(target, headers);
    }

    // A direct Control Plane call with the operator's session.
    json call(const std::string& method, const std::string& path, const json& body = json::object()) {
        // For calls that must succeed: a missing answer or a status of 300 and above fails the
        // test but does not stop it, and the body is still returned for the caller's checks. A
        // caller that expects a refusal uses post().
        httplib::Client client(cpURL_);
        // Compiling a Scripted Policy runs the TypeScript compiler: seconds on a busy machine.
        client.set_read_timeout(120);
        httplib::Headers headers = {{"Authorization", "Bearer " + session_}, {"X-ZELK-Team-ID", team_}};
        // GET and PUT are recognised and any other method name goes out as POST, so a PATCH needs
        // its own client. GET sends no body.
        httplib::Result r = method == "GET"   ? client.Get(path, headers)
                            : method == "PUT" ? client.Put(path, headers, body.dump(), "application/json")
                                              : client.Post(path, headers, body.dump(), "application/json");
        EXPECT_TRUE(r);
        // Without a response there is nothing to dereference; the caller gets a null JSON value.
        if (!r) return json();
        EXPECT_LT(r->status, 300) << method << " " << path << ": " << r->body;
        return json::parse(r->body, nullptr, false);
    }

    // A direct Control Plane request whose answer may be a refusal.
    httplib::Result post(const std::string& path, const json& body) {
        // The raw result is returned unchecked, so the caller has to test that there is a response
        // before looking at its status.
        httplib::Client client(cpURL_);
        client.set_read_timeout(120);  // as call's
        return client.Post(path, {{"Authorization", "Bearer " + session_}, {"X-ZELK-Team-ID", team_}}, body.dump(),
                           "application/json");
    }

    // A new Policy with its Working Draft saved (revision 1); returns its id.
    std::string draftPolicy(const std::string& type, const json& definition, const json& fixtures = json::array()) {
        // Two calls: the first creates the Policy, the second saves the draft. The draft is saved
        // with expected revision 0 because none exists yet, and the callers then pass 1 to compile
        // and publish.
        const std::string policy =
            call("POST", "/api/policies", {{"name", "e2e"}, {"type", type}, {"adapter_scope", "general"}})
                .value("id", "");
        json content = {{"version", "v1"},
                        {"policy", {{"name", "e2e"}, {"type", type}, {"adapter_scope", "general"}}},
                        {"definition", definition},
                        {"fixtures", fixtures}};
        // The type is added to the definition here, so callers give only the rules or the source
        // and the two mentions of the type cannot differ.
        content["definition"]["type"] = type;
        call("PUT", "/api/policies/" + policy + "/draft", {{"expected_draft_revision", 0}, {"content", content}});
        return policy;
    }

    // A published, enabled Policy of the type bound to the Client Binding.
    void bindPolicy(const Wiring& s, const json& definition, const std::string& type = "structured") {
        // The sequence is draft, compile, publish, enable, bind. The revisions follow from a fresh
        // Policy: its only draft is revision 1, and the expected Policy revision is 0 because
        // nothing has been published before.
        const std::string policy = draftPolicy(type, definition);
        call("POST", "/api/policies/" + policy + "/draft/compile", {{"expected_draft_revision", 1}});
        call("POST", "/api/policies/" + policy + "/draft/publish",
             {{"expected_draft_revision", 1}, {"expected_policy_revision", 0}});
        call("POST", "/api/policies/" + policy + "/enable");
        call("POST", "/api/client-bindings/" + s.binding + "/policy-bindings",
             {{"policy_id", policy}, {"execution_order", 100}, {"mandatory", true}, {"status", "active"}});
    }

    std::filesystem::path dir_;
    std::unique_ptr<Process> upstream_, standin_;
    // startStandin() renews cpURL_ and dpURL_, while team_ and session_ are read once at login and
    // stay in use after a restart on the same state directory.
    std::string upstreamURL_, cpURL_, dpURL_, team_, session_;
    // The environment for the CLI. A test may add to it, and the change holds for its later zelk()
    // calls.
    std::map<std::string, std::string> env_;
};

// One pass through the life of the objects: create, use, look up in the log, revoke, delete. The
// later steps depend on the earlier ones, so the order cannot be changed freely.
TEST_F(StandinE2E, WalkthroughFromCreateToDelete) {
    const Wiring s = setup();
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the id has this prefix.
    EXPECT_EQ(s.api.rfind("api_", 0), 0u);
    EXPECT_EQ(s.client.rfind("cli_", 0), 0u);
    EXPECT_EQ(s.binding.rfind("bind_", 0), 0u);
    EXPECT_EQ(s.group.rfind("cgrp_", 0), 0u);
    EXPECT_EQ(s.token.rfind("zelk_cat_", 0), 0u);

    auto r = send(s, "/things?page=1");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string requestID = r->get_header_value("X-ZELK-Request-ID");
    EXPECT_EQ(requestID.rfind("req_", 0), 0u);
    const json seen = json::parse(r->body);
    // The base URL ends in "/v1" and the agent asked for "/things?page=1"; the upstream sees the
    // two paths joined and the query apart.
    EXPECT_EQ(seen["path"], "/v1/things");
    EXPECT_EQ(seen["query"], "page=1");
    // The agent sent its own token in this header, and the upstream must see the stored secret in
    // its place.
    EXPECT_EQ(seen["headers"]["Authorization"], "Bearer upstream-e2e-secret");
    // The upstream echoes the headers it got, so a token passed on under any echoed header would
    // appear in this body.
    EXPECT_EQ(r->body.find(s.token), std::string::npos);

    // A request that reached the upstream leaves three events, in the order in which they
    // happened: received, secret resolved, upstream answered.
    const json timeline = zelkJSON({"access-log", "request", requestID});
    ASSERT_EQ(timeline["items"].size(), 3u) << timeline.dump();
    EXPECT_EQ(timeline["items"][0]["event_category"], "request_received");
    EXPECT_EQ(timeline["items"][1]["event_category"], "secret_resolve");
    EXPECT_EQ(timeline["items"][2]["event_category"], "upstream_result");
    EXPECT_EQ(timeline["items"][2]["upstream_status"], 200);
    EXPECT_TRUE(timeline["items"][2]["latency_ms"].is_number_integer());

    zelkJSON({"client", "credentials", "revoke", s.group});
    r = send(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    // A refused request gets an id too, so that it can be looked up like an answered one.
    EXPECT_FALSE(r->get_header_value("X-ZELK-Request-ID").empty());

    // An API Instance with active bindings stays.
    EXPECT_NE(zelk({"api", "delete", s.api}).exitCode, 0);
    // Deleting the Client also clears the way for the API Instance: the same delete command that
    // was refused above must succeed further down.
    zelkJSON({"client", "delete", s.client});
    auto gone = zelk({"client", "show", s.client});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_NE(gone.err.find("404"), std::string::npos) << gone.err;
    zelkJSON({"api", "delete", s.api});
    gone = zelk({"api", "show", s.api});
    EXPECT_NE(gone.err.find("404"), std::string::npos) << gone.err;

    // No token, session or upstream secret rests in the clear anywhere in the state directory.
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "state")) {
        const std::string bytes = readFile(entry.path());
        // The upstream secret is searched for without its "Bearer " prefix, so it is found whether
        // or not the prefix is stored beside it.
        for (const std::string& secret : {s.token, session_, std::string("upstream-e2e-secret")})
            EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path() << " holds a secret";
    }
}

TEST_F(StandinE2E, EveryRevocationAndDisablingTakesEffectOnTheNextRequest) {
    struct Case {
        const char* name;
        // The test object is passed in, so the table's lambdas capture nothing and can be listed
        // ahead of the loop that runs them.
        std::function<void(StandinE2E&, const Wiring&)> act;
        int status;
    };
    // The expected statuses fall into groups: 401 for a revoked credential, 403 for something
    // disabled or a denying Policy, and 404 once the Client is gone.
    const std::vector<Case> cases = {
        {"credential revoked",
         [](StandinE2E& t, const Wiring& s) {
             t.zelkJSON({"client", "credentials", "revoke", s.credential});
         },
         401},
        {"group revoked",
         [](StandinE2E& t, const Wiring& s) {
             t.zelkJSON({"client", "credentials", "revoke", s.group});
         },
         401},
        {"client disabled",
         [](StandinE2E& t, const Wiring& s) {
             t.zelkJSON({"client", "disable", s.client});
         },
         403},
        {"binding disabled",
         [](StandinE2E& t, const Wiring& s) {
             t.zelkJSON({"client", "binding", "disable", s.binding});
         },
         403},
        {"api disabled",
         [](StandinE2E& t, const Wiring& s) {
             t.zelkJSON({"api", "disable", s.api});
         },
         403},
        {"client deleted",
         [](StandinE2E& t, const Wiring& s) {
             t.zelkJSON({"client", "delete", s.client});
         },
         404},
        {"deny Policy bound",
         [](StandinE2E& t, const Wiring& s) {
             // An empty "when" matches any request, so "then" denies and the allowing "otherwise"
             // is not reached.
             t.bindPolicy(
                 s,
                 {{"when", json::object()}, {"then", {{"decision", "deny"}}}, {"otherwise", {{"decision", "allow"}}}});
         },
         403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New objects for each case, so that what one case disables or revokes cannot cause the
        // refusal seen in the next.
        const Wiring s = setup();
        auto r = send(s);
        ASSERT_TRUE(r);
        // The 200 beforehand shows that the refusal after the change comes from the change and not
        // from a faulty setup.
        ASSERT_EQ(r->status, 200) << r->body;
        c.act(*this, s);
        r = send(s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
    }
}

TEST_F(StandinE2E, AnExpiredCredentialIsRefused) {
    const Wiring s = setup("1s");
    // Sleeps 1200 ms against a lifetime of one second, which leaves 200 ms to spare.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    auto r = send(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    // A revoked credential gives 401 as well, so the reason is checked to tell expiry from
    // revocation.
    EXPECT_NE(r->body.find("credential_expired"), std::string::npos) << r->body;
}

// Each block makes its own objects, so the Policy bound in one does not act on the requests of the
// others.
TEST_F(StandinE2E, PoliciesDenyReplyAndRateLimit) {
    {
        const Wiring s = setup();
        // A GET matches the action and takes "then"; the POST below does not match and takes
        // "otherwise", whose reason must reach the agent.
        bindPolicy(s, {{"when", {{"actions", {"http:get"}}}},
                       {"then", {{"decision", "allow"}}},
                       {"otherwise", {{"decision", "deny"}, {"reason", "write_denied"}}}});
        auto r = send(s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        r = send(s, "/things", "POST");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403);
        const json error = json::parse(r->body)["error"];
        EXPECT_EQ(error["reason"], "write_denied");
        EXPECT_EQ(error["decision_id"].get<std::string>().rfind("dec_", 0), 0u);
        const json timeline = zelkJSON({"access-log", "request", r->get_header_value("X-ZELK-Request-ID")});
        // The decision is the last event of the timeline: after a denial no upstream result
        // follows.
        EXPECT_EQ(timeline["items"].back()["event_category"], "policy_decision");
        EXPECT_EQ(timeline["items"].back()["decision"], "deny");
    }
    {
        const Wiring s = setup();
        // The prefix is compared with the path the agent adds to its endpoint, not with the
        // upstream's path under "/v1".
        bindPolicy(s, {{"when", {{"path_prefix", "/health"}}},
                       {"then", {{"decision", "reply"}, {"parameters", {{"status", 200}, {"body", "ok"}}}}},
                       {"otherwise", {{"decision", "allow"}}}});
        auto r = send(s, "/health");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        // The echo upstream would answer with JSON, so this plain body shows that the Policy
        // itself replied.
        EXPECT_EQ(r->body, "ok");
    }
    {
        const Wiring s = setup();
        // The rule matches any request. With a limit of 2, the first two requests pass and the
        // third gets 429; the window of an hour is far longer than the test takes.
        bindPolicy(s, {{"when", json::object()},
                       {"then", {{"decision", "rate_limit"}, {"parameters", {{"limit", 2}, {"window_seconds", 3600}}}}},
                       {"otherwise", {{"decision", "allow"}}}});
        EXPECT_EQ(send(s)->status, 200);
        EXPECT_EQ(send(s)->status, 200);
        auto r = send(s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 429);
        EXPECT_FALSE(r->get_header_value("Retry-After").empty());
    }
}

TEST_F(StandinE2E, AnUnknownRuleKeyFailsCompilation) {
    const std::string policy =
        call("POST", "/api/policies", {{"name", "strict"}, {"type", "structured"}, {"adapter_scope", "general"}})
            .value("id", "");
    // Saving accepts the unknown key, since call() expects the PUT below to succeed; it is the
    // compile step that has to refuse it.
    json content = {{"definition",
                     {{"type", "structured"},
                      {"when", {{"method_typo", "GET"}}},
                      {"then", {{"decision", "deny"}}},
                      {"otherwise", {{"decision", "allow"}}}}}};
    call("PUT", "/api/policies/" + policy + "/draft", {{"expected_draft_revision", 0}, {"content", content}});
    // A client of its own, because call() would count the expected 422 as a failure.
    httplib::Client client(cpURL_);
    auto r = client.Post("/api/policies/" + policy + "/draft/compile",
                         {{"Authorization", "Bearer " + session_}, {"X-ZELK-Team-ID", team_}},
                         R"({"expected_draft_revision":1})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422);
    // The message has to name the offending key, so that the author of the rule can find it.
    EXPECT_NE(r->body.find("method_typo"), std::string::npos) << r->body;
}

TEST_F(StandinE2E, EveryAnsweredRequestIsInTheAccessLogAfterAStop) {
    const Wiring s = setup();
    // Several agents at once, so their events reach the log in shared batches.
    std::vector<std::vector<std::string>> ids(4);
    std::vector<std::thread> agents;
    for (auto& mine : ids) {
        agents.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                auto r = send(s, "/things/" + std::to_string(i));
                // A request that fails is left out here and shows up at the end, when the total
                // falls short of 4 times 25, or 100.
                if (r && r->status == 200) mine.push_back(r->get_header_value("X-ZELK-Request-ID"));
            }
        });
    }
    for (auto& agent : agents) agent.join();
    // The ports are noted before the stop because the endpoint in the Wiring and the CLI's login
    // both refer to the old addresses.
    const std::string cp = portOf(cpURL_), dp = portOf(dpURL_);
    // The stop comes straight after the last answer, so events still waiting to be written have to
    // be saved by the stop itself.
    standin_->stop();
    startStandin(cp, dp);

    size_t answered = 0;
    for (const auto& mine : ids) {
        for (const auto& id : mine) {
            ++answered;
            const json timeline = call("GET", "/api/access-log/requests/" + id);
            ASSERT_EQ(timeline["items"].size(), 3u) << id << ": " << timeline.dump();
            EXPECT_EQ(timeline["items"][0]["event_category"], "request_received");
            EXPECT_EQ(timeline["items"][2]["event_category"], "upstream_result");
        }
    }
    EXPECT_EQ(answered, 100u);
    // The credential's last use is kept on it too.
    const json credential = call("GET", "/api/client-access-credentials/" + s.credential);
    // The search text includes the opening quote of the value, so a null last_used_at does not
    // match.
    EXPECT_TRUE(credential.dump().find("\"last_used_at\":\"") != std::string::npos) << credential.dump();
}

// Two sets of objects, one left alone and one revoked: a restart that lost everything would fail
// the first check, and one that forgot the revocation would fail the second.
TEST_F(StandinE2E, ARestartKeepsEveryObjectAndEveryRevocation) {
    const Wiring kept = setup();
    const Wiring revoked = setup();
    zelkJSON({"client", "credentials", "revoke", revoked.group});
    const std::string cp = portOf(cpURL_), dp = portOf(dpURL_);
    standin_->stop();
    // The same ports again, so that the endpoints handed out before the restart still lead to the
    // Data Plane.
    startStandin(cp, dp);
    EXPECT_EQ(portOf(cpURL_), cp);

    EXPECT_EQ(send(kept)->status, 200);
    EXPECT_EQ(send(revoked)->status, 401);
    const json apis = zelkJSON({"api", "list"});
    // One API Instance from each of the two setup() calls.
    EXPECT_EQ(apis["items"].size(), 2u);
    EXPECT_EQ(zelkJSON({"client", "show", kept.client})["client"]["id"], kept.client);
}

}  // namespace

// The Data Plane reads whatever framing an upstream answers with, and turns a broken or oversized
// answer into the error envelope.
TEST_F(StandinE2E, UpstreamAnswersInEveryFramingReachTheAgent) {
    // The chunked answer has a chunk extension and a trailer, neither of which belongs to the body
    // "hello world". The interim one puts a 100 before the real 201. The too-large one sends no
    // body at all, so its refusal has to rest on the declared length, and the cut-short one
    // promises 10 bytes and sends 3.
    RawUpstream raw({
        {"chunked",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\n"
          "Trailer-Field: x\r\n\r\n"}},
        {"until-close", {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nall of it", true}},
        {"interim", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"}},
        {"then-silently-closed", {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nonce", true}},
        {"not-http", {"SSH-2.0-OpenSSH\r\n\r\n", true}},
        {"too-large", {"HTTP/1.1 200 OK\r\nContent-Length: 40000000\r\n\r\n", true}},
        {"cut-short", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true}},
    });
    // The base URL has no path of its own, and the last segment the agent asks for selects the
    // answer.
    const Wiring s = setup("2h", raw.url());
    const std::string base = s.endpoint.substr(0, s.endpoint.find('/', 7));
    // One agent connection, so one worker of the Data Plane and its one upstream connection.
    httplib::Client agent(base);
    agent.set_keep_alive(true);
    const httplib::Headers headers = {{"Authorization", "Bearer " + s.token}};
    auto get = [&](const std::string& last) { return agent.Get(s.endpoint.substr(base.size()) + "/" + last, headers); };
    // A case sets either body or reason and leaves the other null; the loop checks the one that is
    // set.
    struct Case {
        const char* last;
        int status;
        const char* body;    // the exact body, or
        const char* reason;  // the envelope's reason
    };
    // The order is part of the test, because the requests follow each other on one agent
    // connection: leftovers of one answer, or a connection that is no longer usable, would show in
    // the next case. The chunked case at the end shows that good answers still arrive after the
    // three failures.
    const std::vector<Case> cases = {
        {"chunked", 200, "hello world", nullptr},
        {"until-close", 200, "all of it", nullptr},
        {"interim", 201, "ok", nullptr},
        // The upstream closed the kept-alive connection after answering: the next request goes on
        // a new one.
        {"then-silently-closed", 200, "once", nullptr},
        {"then-silently-closed", 200, "once", nullptr},
        {"chunked", 200, "hello world", nullptr},
        {"chunked", 200, "hello world", nullptr},
        {"not-http", 502, nullptr, "upstream_unreachable"},
        {"too-large", 502, nullptr, "upstream_response_too_large"},
        {"cut-short", 502, nullptr, "upstream_unreachable"},
        {"chunked", 200, "hello world", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        auto r = get(c.last);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        if (c.body) {
            EXPECT_EQ(r->body, c.body);
        }
        if (c.reason) {
            EXPECT_EQ(json::parse(r->body)["error"]["reason"], c.reason) << r->body;
        }
        // Checked for each case, so the 502 answers must carry a request id as well.
        EXPECT_FALSE(r->get_header_value("X-ZELK-Request-ID").empty());
    }
}

// Every route zelk calls is answered for real or refused with the envelope.
TEST_F(StandinE2E, AccountTeamAndGrantRoutesTheClientCalls) {
    const Wiring s = setup();
    EXPECT_EQ(zelkJSON({"client", "grant", "list", s.client})["items"], json::array());
    // A command that must fail and a text that its error output has to contain.
    struct Refused {
        std::vector<std::string> args;
        const char* text;
    };
    const std::vector<Refused> refused = {
        {{"client", "grant", "add", s.client, "--membership", "tmem_00000000000000000000"}, "single_operator"},
        {{"client", "grant", "revoke", s.client, "grant_00000000000000000000"}, "single_operator"},
        {{"team", "delete", "--confirm", "--revision", "1"}, "only_team"},
    };
    for (const auto& c : refused) {
        auto r = zelk(c.args);
        // The third argument serves only as a label when the check fails.
        EXPECT_EQ(r.exitCode, 1) << c.args[2];
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
    EXPECT_EQ(zelkJSON({"team", "transfer", "list"})["items"], json::array());

    // A User API Key signs in like a session and says so.
    httplib::Client cp(cpURL_);
    // Sent with the session token and no Team header, since API keys belong to the user and not to
    // a Team.
    auto created =
        cp.Post("/api/auth/api-keys",
                {{"Authorization", "Bearer " + session_}, {"Idempotency-Key", "6f1d7c1e-0c7e-4d53-9a5e-1b1f0f3c1a01"}},
                R"({"label":"e2e","expires_at":"24h"})", "application/json");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201) << created->body;
    const json key = json::parse(created->body);
    const std::string keyID = key.value("id", "");
    // The new key takes the place of the session token in the same header; the answer must then
    // say which kind of credential was used and which key it was.
    auto session = cp.Get("/api/auth/session", {{"Authorization", "Bearer " + key.value("api_key", "")}});
    ASSERT_TRUE(session);
    ASSERT_EQ(session->status, 200) << session->body;
    const json who = json::parse(session->body);
    EXPECT_EQ(who["credential_type"], "api_key");
    EXPECT_EQ(who["api_key_id"], keyID);
    EXPECT_TRUE(who["expires_at"].is_string()) << who.dump();

    // The key's creation is a personal account event: listed, shown and exported.
    const json events = zelkJSON({"audit", "account"});
    ASSERT_FALSE(events["items"].empty()) << events.dump();
    // The first event listed is taken to be the creation of the key, and the action and resource
    // id checked below confirm it.
    const std::string eventID = events["items"][0].value("id", "");
    const json shown = zelkJSON({"audit", "account", "show", eventID});
    EXPECT_EQ(shown["action"], "api_key.created");
    EXPECT_EQ(shown["resource_id"], keyID);
    const auto file = dir_ / "account.ndjson";
    // The option for the export's target file is separate from the output format that zelkJSON()
    // appends, so both can be given together.
    zelkJSON({"audit", "account", "export", "--format", "ndjson", "--output-file", file.string()});
    EXPECT_NE(readFile(file).find(eventID), std::string::npos);
    EXPECT_NE(zelk({"audit", "account", "show", "aud_00000000000000000000"}).err.find("audit_event_not_found"),
              std::string::npos);
}

// On user-level routes a Team header is optional, but present it must name a Team of the caller.
TEST_F(StandinE2E, AForeignOrGarbageTeamHeaderIsRefusedOnUserLevelRoutes) {
    httplib::Client cp(cpURL_);
    const std::vector<std::string> paths = {"/api/auth/session", "/api/auth/api-keys", "/api/teams/" + team_,
                                            "/api/teams/" + team_ + "/members", "/api/account/audit-events"};
    // The first value is not shaped like a Team id and gets 400; the second has the right shape
    // but is not a Team of this user and gets 403.
    const std::vector<std::pair<std::string, int>> headers = {{"../etc", 400}, {"team_AAAAAAAAAAAAAAAAAAAA", 403}};
    for (const auto& path : paths) {
        // The control request with the user's own Team shows that the route works, so the refusals
        // below come from the header alone.
        auto fine = cp.Get(path, {{"Authorization", "Bearer " + session_}, {"X-ZELK-Team-ID", team_}});
        ASSERT_TRUE(fine);
        EXPECT_EQ(fine->status, 200) << path << ": " << fine->body;
        for (const auto& [team, status] : headers) {
            auto r = cp.Get(path, {{"Authorization", "Bearer " + session_}, {"X-ZELK-Team-ID", team}});
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, status) << path << " " << team << ": " << r->body;
            // Parsed without exceptions: a body that is not JSON simply contains no "error" and
            // fails the check with its text shown.
            EXPECT_TRUE(json::parse(r->body, nullptr, false).contains("error")) << r->body;
        }
    }
}

// A proxied path never climbs out of the base path, in any spelling; the refusal is in the timeline.
TEST_F(StandinE2E, DotSegmentsAreRefusedInEverySpelling) {
    const Wiring s = setup();
    // The spellings cover plain dots, percent-encoded dots in either case, encoded slashes and
    // backslashes, and a single trailing dot. In "%252e" the percent sign is itself encoded:
    // decoding once gives "%2e" and only a second decoding gives the dot, so a check after a
    // single decoding would miss it.
    for (const std::string path : {"/../../admin", "/%2e%2e/%2e%2e/admin", "/..%2f..%2fadmin", "/a/%2E/b",
                                   "/a/%252e%252e/admin", "/a/..%5c..%5cadmin", "/."}) {
        SCOPED_TRACE(path);
        auto r = send(s, path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << r->body;
        EXPECT_EQ(json::parse(r->body)["error"]["reason"], "path_not_allowed") << r->body;
        // The refused request must still be in the log, with the reason on its last event.
        const json timeline = zelkJSON({"access-log", "request", r->get_header_value("X-ZELK-Request-ID")});
        EXPECT_EQ(timeline["items"].back()["reason"], "path_not_allowed") << timeline.dump();
    }
    // Dots inside a segment are just names.
    auto r = send(s, "/a..b/.well-known/x.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(json::parse(r->body)["path"], "/v1/a..b/.well-known/x.json");
}

// Headers named in the agent's Connection header stay on the agent's hop.
TEST_F(StandinE2E, ConnectionNamedHeadersAreNotForwarded) {
    const Wiring s = setup();
    httplib::Client agent(dpURL_);
    // The Connection header names X-Hop-Secret, which makes that header one for this hop only.
    // X-End-To-End is not named and acts as the control: without it, a proxy that dropped all
    // headers would pass.
    auto r = agent.Get(s.endpoint.substr(dpURL_.size()) + "/things", {{"Authorization", "Bearer " + s.token},
                                                                      {"Connection", "keep-alive, X-Hop-Secret"},
                                                                      {"X-Hop-Secret", "hop"},
                                                                      {"X-End-To-End", "kept"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json seen = json::parse(r->body)["headers"];
    EXPECT_FALSE(seen.contains("X-Hop-Secret")) << seen.dump();
    EXPECT_EQ(seen["X-End-To-End"], "kept");
}

// An upstream cannot speak for the stand-in, break the agent's header lines or smuggle a second
// answer onto a kept-alive connection.
TEST_F(StandinE2E, AHostileUpstreamReachesTheAgentOnlyThroughItsOwnAnswer) {
    // The spoofed answer claims a request id of its own and names X-Hop as a header for one hop.
    // The second has a carriage return with no line feed inside a header value. The third declares
    // 2 bytes, "ok", and sends a complete second answer right behind them.
    RawUpstream raw({
        {"spoof",
         {"HTTP/1.1 200 OK\r\nX-ZELK-Request-ID: req_forged\r\nX-Hop: a\r\nConnection: X-Hop\r\n"
          "Content-Length: 2\r\n\r\nok"}},
        {"bare-cr", {"HTTP/1.1 200 OK\r\nX-Split: a\rSet-Cookie: x=1\r\nContent-Length: 2\r\n\r\nok"}},
        {"smuggle",
         {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged"}},
        {"plain", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain"}},
    });
    const Wiring s = setup("2h", raw.url());
    httplib::Client agent(dpURL_);
    // The requests share one agent connection, so stray bytes of one answer would be read as the
    // next one.
    agent.set_keep_alive(true);
    const httplib::Headers auth = {{"Authorization", "Bearer " + s.token}};
    auto get = [&](const std::string& last) { return agent.Get(s.endpoint.substr(dpURL_.size()) + "/" + last, auth); };

    auto r = get("spoof");
    ASSERT_TRUE(r);
    // The count matters as much as the value: the upstream's header must be replaced and not sent
    // along beside the real one.
    EXPECT_EQ(r->get_header_value_count("X-ZELK-Request-ID"), 1u);
    EXPECT_NE(r->get_header_value("X-ZELK-Request-ID"), "req_forged");
    EXPECT_FALSE(r->has_header("X-Hop"));

    r = get("bare-cr");
    ASSERT_TRUE(r);
    // The whole answer is refused, instead of being passed on with the odd header removed or
    // split.
    EXPECT_EQ(r->status, 502) << r->body;
    EXPECT_FALSE(r->has_header("Set-Cookie"));

    r = get("smuggle");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ok");
    // This request follows the smuggled answer directly. If the bytes behind "ok" had stayed in
    // use on the upstream connection, "forged" would come back here in place of "plain".
    r = get("plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "plain");
}

// The whole upstream exchange has a deadline (shortened here): an answer that never ends is a 502.
TEST_F(StandinE2E, AnUpstreamThatNeverFinishesMeetsTheDeadline) {
    // The answer promises 10 bytes, sends 3 and leaves the connection open, so neither the length
    // nor a close ends it and the deadline has to.
    RawUpstream raw(
        std::map<std::string, RawUpstream::Answer>{{"stuck", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}}});
    const Wiring s = setup("2h", raw.url());
    const std::string cp = portOf(cpURL_), dp = portOf(dpURL_);
    // The objects were created before this restart and remain valid because the state directory
    // and both ports stay the same.
    standin_->stop();
    ::setenv("ZELK_STANDIN_UPSTREAM_DEADLINE_MS", "300", 1);
    // The variable is set only around the start: the child takes it over as it is launched, and
    // removing it afterwards keeps it away from processes started later.
    startStandin(cp, dp);
    ::unsetenv("ZELK_STANDIN_UPSTREAM_DEADLINE_MS");
    // A generous bound for the agent, far below the default deadline.
    httplib::Client agent(dpURL_);
    agent.set_read_timeout(10);
    auto r = agent.Get(s.endpoint.substr(dpURL_.size()) + "/stuck", {{"Authorization", "Bearer " + s.token}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 502) << r->body;
    EXPECT_NE(r->body.find("timed out"), std::string::npos) << r->body;
}

// An API Instance cannot name the stand-in's own Data Plane as its upstream.
TEST_F(StandinE2E, TheDataPlaneIsNeverItsOwnUpstream) {
    // The same port is written once as the Data Plane's own address with a path and once as
    // "localhost", so comparing the text of the URLs would not be enough.
    for (const std::string& base : {dpURL_ + "/b/x", "http://localhost:" + portOf(dpURL_)}) {
        auto r = zelk({"api", "create", "general", "--name", "loop", "--base-url", base, "--auth", "none"});
        EXPECT_EQ(r.exitCode, 1) << base;
        EXPECT_NE(r.err.find("own Data Plane"), std::string::npos) << r.err;
    }
}

// Upstream answers in memory share one budget (lowered here): an answer past it is refused with
// 503, and every answer gives its share back once the agent has it.
TEST_F(StandinE2E, UpstreamAnswersShareOneMemoryBudget) {
    // Against a budget of 1000 bytes, the 600 bytes of the small answer fit and the 2000 of the
    // large one do not.
    RawUpstream raw({
        {"small", {"HTTP/1.1 200 OK\r\nContent-Length: 600\r\n\r\n" + std::string(600, 's')}},
        {"large", {"HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'l')}},
    });
    const Wiring s = setup("2h", raw.url());
    const std::string cp = portOf(cpURL_), dp = portOf(dpURL_);
    standin_->stop();
    ::setenv("ZELK_STANDIN_UPSTREAM_ANSWER_BUDGET", "1000", 1);
    startStandin(cp, dp);
    ::unsetenv("ZELK_STANDIN_UPSTREAM_ANSWER_BUDGET");
    // One kept-alive agent connection: each answer is written, and its share given back, before
    // the next request is read.
    httplib::Client agent(dpURL_);
    agent.set_keep_alive(true);
    const httplib::Headers auth = {{"Authorization", "Bearer " + s.token}};
    // Two small answers make 1200 bytes, more than the budget, so the second can pass only if the
    // first has given its share back. The small one after the refusal shows that a refused answer
    // leaves nothing reserved.
    for (const auto& [last, status] :
         std::vector<std::pair<std::string, int>>{{"small", 200}, {"small", 200}, {"large", 503}, {"small", 200}}) {
        SCOPED_TRACE(last);
        auto r = agent.Get(s.endpoint.substr(dpURL_.size()) + "/" + last, auth);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, status) << r->body;
        if (status == 503) {
            EXPECT_EQ(json::parse(r->body)["error"]["reason"], "upstream_answers_over_budget");
        }
    }
}

// The connection test goes out over the Data Plane's own upstream client and reports the status.
TEST_F(StandinE2E, TheConnectionTestReportsTheUpstreamStatus) {
    // The base URL is given without "/v1", so that the tested path is the upstream's whole path.
    const Wiring s = setup("2h", upstreamURL_);
    for (const auto& [path, status] :
         std::vector<std::pair<std::string, int>>{{"/status/204", 204}, {"/status/404", 404}}) {
        // zelkJSON() expects exit code 0 for both paths: an upstream that answers 404 is still a
        // completed test.
        json result = zelkJSON({"api", "test", s.api, "--target-json", json{{"path", path}}.dump()});
        // The result counts as ok below 400, so it is true for 204 and false for 404.
        EXPECT_EQ(result["ok"], status < 400) << result.dump();
        EXPECT_EQ(result["upstream_status"], status) << result.dump();
    }
}

// A Scripted Policy, compiled from TypeScript, decides on the Data Plane; one whose program never
// ends fails closed within its budget while another agent's requests pass.
TEST_F(StandinE2E, ScriptedPoliciesDecideOnTheDataPlaneAndFailClosed) {
    // The program picks its behaviour by path, so one compiled Policy serves all the cases. The
    // paths are those the agent adds to its endpoint, without the upstream's "/v1".
    const std::string source =
        "import { definePolicy, allow, deny, reply, patch } from \"@zelk/policy-sdk\";\n"
        "\n"
        "export default definePolicy({\n"
        "  decide(_ctx, _api, request) {\n"
        "    if (request.path === \"/deny\") return deny(\"scripted_no\");\n"
        "    if (request.path === \"/reply\") return reply({ status: 202, body: \"from policy\" });\n"
        "    if (request.path === \"/patch\") return patch({ set_headers: { \"X-Patched\": \"yes\" } });\n"
        "    if (request.path === \"/throw\") throw new Error(\"boom\");\n"
        "    if (request.path === \"/loop\") { for (;;) {} }\n"
        "    return allow();\n"
        "  },\n"
        "});\n";
    const Wiring guarded = setup();
    bindPolicy(guarded, {{"source", source}, {"source_language", "typescript"}}, "scripted");
    // Has no Policy, so its requests show whether the guarded agent's program holds up others.
    const Wiring other = setup();

    struct Case {
        const char* path;
        int status;
        const char* event;  // the timeline's event that records the decision
        const char* decision;
        const char* reason;  // how the event's reason begins
    };
    // A thrown error and an endless loop both end as a denial, recorded as "policy_error" with a
    // reason that tells them apart. An empty reason matches any text, since each text begins with
    // the empty string.
    const std::vector<Case> cases = {
        {"/allow", 200, "policy_decision", "allow", ""},
        {"/deny", 403, "policy_decision", "deny", "scripted_no"},
        {"/reply", 202, "reply_result", "reply", ""},
        {"/patch", 200, "policy_decision", "patch", ""},
        {"/throw", 403, "policy_error", "deny", "script_error: "},
        {"/loop", 403, "policy_error", "deny", "timeout: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The other agent's request runs beside the guarded one, whatever the guarded one's program does.
        std::thread beside([&] {
            auto r = send(other, "/beside");
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 200);
        });
        auto r = send(guarded, c.path);
        // Joined before the first ASSERT that can leave the test, because destroying a thread that
        // is still joinable would end the whole test program.
        beside.join();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        if (c.status == 403) {
            EXPECT_EQ(json::parse(r->body)["error"]["decision_id"].get<std::string>().rfind("dec_", 0), 0u) << r->body;
        }
        if (std::string(c.path) == "/reply") {
            EXPECT_EQ(r->body, "from policy");
        }
        if (std::string(c.path) == "/patch") {
            EXPECT_EQ(json::parse(r->body)["headers"]["X-Patched"], "yes") << r->body;
        }

        const json timeline = zelkJSON({"access-log", "request", r->get_header_value("X-ZELK-Request-ID")});
        // Starts as an empty object, so if the expected event is absent the decision reads as ""
        // and the check below fails with the timeline shown.
        json decided = json::object();
        for (const auto& e : timeline["items"]) {
            if (e.value("event_category", "") == c.event) decided = e;
        }
        EXPECT_EQ(decided.value("decision", ""), c.decision) << timeline.dump();
        EXPECT_EQ(decided.value("reason", "").rfind(c.reason, 0), 0u) << timeline.dump();
    }
}

// ---- Policy tests, the published fixture suite, and Scripted compilation ----

const json kReadOnly = {{"when", {{"methods", {"GET"}}}},
                        {"then", {{"decision", "allow"}, {"reason", "read"}}},
                        {"otherwise", {{"decision", "deny"}, {"reason", "write_denied"}}}};

// Builds one Policy test case. The key doubles as the name and the path is fixed, so against
// kReadOnly the method alone decides the outcome.
json fixture(const std::string& key, const std::string& method, const std::string& decision,
             const std::string& reason) {
    return {{"metadata", {{"key", key}, {"name", key}, {"enabled", true}, {"adapter_id", "general"}}},
            {"request", {{"method", method}, {"path", "/things"}}},
            {"expectation", {{"decision", decision}, {"reason", reason}}}};
}

// First the CLI tests a draft, then direct calls test the published revision. The "unpublished"
// case depends on this order: it has to run before the publish further down.
TEST_F(StandinE2E, PolicyTestsAnswerEachTargetAndNameTheKeysThatDiffer) {
    const std::string policy = draftPolicy("structured", kReadOnly);
    call("POST", "/api/policies/" + policy + "/draft/compile", {{"expected_draft_revision", 1}});
    // An empty target marks a case refused before any Policy ran, which therefore has no result to
    // inspect.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string target;
        std::string mismatch;  // the failure's text, when it fails
    };
    const std::string write = fixture("w", "POST", "deny", "write_denied").dump();
    // Differs from the correct fixture in the decision alone, so "decision" is the one key the
    // failure may name.
    const std::string wrong = fixture("w", "POST", "allow", "write_denied").dump();
    const std::vector<Case> cases = {
        {"draft",
         {"policy", "draft", "test", policy, "--expected-draft-revision", "1", "--fixture-json", write},
         0,
         "working_draft",
         ""},
        {"draft, wrong expectation",
         {"policy", "draft", "test", policy, "--expected-draft-revision", "1", "--fixture-json", wrong},
         1,
         "working_draft",
         "Policy test expectation failed for: decision"},
        {"draft, stale revision",
         {"policy", "draft", "test", policy, "--expected-draft-revision", "2", "--fixture-json", write},
         1,
         "",
         "revision_conflict"},
        {"unpublished", {"policy", "test", policy, "--fixture-json", write}, 1, "", "policy_not_published"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.args;
        args.insert(args.end(), {"--output", "json"});
        const RunResult r = zelk(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (!c.mismatch.empty()) {
            EXPECT_NE(r.err.find(c.mismatch), std::string::npos) << r.err;
        }
        // The case with the wrong expectation goes on past this line: it exits with 1 and still
        // prints the full result.
        if (c.target.empty()) continue;
        const json result = json::parse(r.out);
        EXPECT_EQ(result["target"], c.target);
        EXPECT_EQ(result["draft_revision"], 1);
        EXPECT_EQ(result["compiled_artifact_id"].get<std::string>().rfind("part_", 0), 0u);
        EXPECT_EQ(result["test_run_id"].get<std::string>().rfind("ptr_", 0), 0u);
        // This is what the Policy answered and not what the fixture expected, so it is "deny" for
        // the wrong expectation too.
        EXPECT_EQ(result["decision"], "deny");
        EXPECT_EQ(result["expectation"]["passed"], c.exitCode == 0);
    }

    call("POST", "/api/policies/" + policy + "/draft/publish",
         {{"expected_draft_revision", 1}, {"expected_policy_revision", 0}});
    // A failed expectation answers 422 with the whole result; a fixture that names a key the
    // service does not compare is refused instead of passing.
    json body = fixture("r", "GET", "allow", "other");
    body["explain"] = true;
    auto r = post("/api/policies/" + policy + "/test", body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422);
    json result = json::parse(r->body);
    // A GET is allowed with the reason "read". The fixture expects "allow" with "other", so only
    // the reason differs.
    EXPECT_EQ(result["expectation"]["mismatches"], json::array({"reason"}));
    EXPECT_EQ(result["target"], "published_revision");
    EXPECT_EQ(result["policy_revision"], 1);
    EXPECT_EQ(result["explain"]["input_request"]["path"], "/things");
    EXPECT_EQ(result["explain"]["output_request"]["method"], "GET");
    // Adds an expectation that the service does not compare, to the body that was just accepted
    // for testing.
    body["expectation"]["status_code"] = 200;
    r = post("/api/policies/" + policy + "/test", body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("status_code"), std::string::npos);

    // Request bodies come in an explicit encoding; credentials never reach the input.
    body = fixture("b", "POST", "deny", "write_denied");
    body["explain"] = true;
    body["request"]["headers"] = {{"Authorization", "Bearer secret"}, {"X-Trace", {"a", "b"}}};
    body["request"]["body"] = {{"encoding", "base64"}, {"value", "aGk="}};
    r = post("/api/policies/" + policy + "/test", body);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json input = json::parse(r->body)["explain"]["input_request"];
    // Header names arrive in lower case with their values as a list, and the Authorization header
    // is gone altogether.
    EXPECT_EQ(input["headers"], json({{"x-trace", {"a", "b"}}}));
    EXPECT_EQ(input["content_type"], "application/octet-stream");
    // The size counts the decoded bytes: four base64 characters with one padding sign carry 2
    // bytes. The value itself stays in its encoded form.
    EXPECT_EQ(input["body"]["size"], 2);
    EXPECT_EQ(input["body"]["mode"], "base64");
    EXPECT_EQ(input["body"]["value"], "aGk=");
    // An encoding that the service does not know is refused instead of being treated as text.
    body["request"]["body"] = {{"encoding", "gzip"}, {"value", "x"}};
    r = post("/api/policies/" + policy + "/test", body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
}

// Follows the readiness of one binding through its states: not_run, passed, stale after a new
// revision, and failed.
TEST_F(StandinE2E, TheTestSuiteKeepsReadinessAgainstTheExactPublishedContent) {
    const Wiring s = setup();
    const std::string policy = draftPolicy(
        "structured", kReadOnly,
        json::array({fixture("read", "GET", "allow", "read"), fixture("write", "POST", "deny", "write_denied")}));
    call("POST", "/api/policies/" + policy + "/draft/compile", {{"expected_draft_revision", 1}});
    call("POST", "/api/policies/" + policy + "/draft/publish",
         {{"expected_draft_revision", 1}, {"expected_policy_revision", 0}});
    const std::string bindings = "/api/client-bindings/" + s.binding + "/policy-bindings";
    // Used to create the binding and again as the body of each PATCH, so the PATCH changes no
    // setting.
    const json binding = {{"policy_id", policy}, {"execution_order", 100}, {"mandatory", true}, {"status", "active"}};
    const json added = call("POST", bindings, binding);
    EXPECT_EQ(added["test_readiness"], "not_run");
    const std::string update = bindings + "/" + added["id"].get<std::string>();
    // Reads the readiness from the answer to an update that writes back the same values. It has
    // its own client because call() has no PATCH.
    auto readiness = [&] {
        httplib::Client client(cpURL_);
        auto r = client.Patch(update, {{"Authorization", "Bearer " + session_}, {"X-ZELK-Team-ID", team_}},
                              binding.dump(), "application/json");
        return r ? json::parse(r->body).value("test_readiness", "") : "";
    };

    json suite = zelkJSON({"policy", "test-suite", policy});
    EXPECT_EQ(suite["passed"], true) << suite.dump();
    // The two fixtures that were saved with the draft and published with it.
    EXPECT_EQ(suite["case_count"], 2);
    EXPECT_EQ(suite["test_readiness"], "passed");
    EXPECT_EQ(readiness(), "passed");

    // A new revision makes the evidence stale; its own failing suite says failed.
    json content =
        json::parse(R"({"version":"v1","policy":{"name":"e2e","type":"structured","adapter_scope":"general"}})");
    content["definition"] = kReadOnly;
    content["definition"]["type"] = "structured";
    // The fixture kept below still expects the reason "read", so the suite of the new revision has
    // to fail on the reason.
    content["definition"]["then"]["reason"] = "changed";
    // json::array: one value in braces is that value itself with some compilers, not a list.
    content["fixtures"] = json::array({fixture("read", "GET", "allow", "read")});
    // The expected draft revision is 0 again: after a publish the next draft starts its count
    // afresh. The Policy revision, by contrast, carries on from 1.
    call("PUT", "/api/policies/" + policy + "/draft", {{"expected_draft_revision", 0}, {"content", content}});
    call("POST", "/api/policies/" + policy + "/draft/compile", {{"expected_draft_revision", 1}});
    call("POST", "/api/policies/" + policy + "/draft/publish",
         {{"expected_draft_revision", 1}, {"expected_policy_revision", 1}});
    // Publishing alone does this, before any test of the new revision has run.
    EXPECT_EQ(readiness(), "stale");
    // Uses zelk() because zelkJSON() would expect the exit code of a passing suite.
    const RunResult failed = zelk({"policy", "test-suite", policy, "--output", "json"});
    suite = json::parse(failed.out);
    EXPECT_EQ(suite["passed"], false);
    EXPECT_EQ(suite["results"][0]["mismatches"], json::array({"reason"}));
    EXPECT_EQ(readiness(), "failed");
    const RunResult note =
        zelk({"client", "binding", "policy", "update", s.binding, added["id"].get<std::string>(), "--policy", policy});
    EXPECT_NE(note.err.find("The latest test for this revision failed."), std::string::npos) << note.err;
}

TEST_F(StandinE2E, TypeScriptCompilesWithTheBuilderAndReportsAuthoredLines) {
    // The fifth line gives a string to a number, and the sixth passes that number where deny()
    // takes text, so the compiler has one error to report on each.
    const std::string source =
        "import { definePolicy, allow, deny } from \"@zelk/policy-sdk\";\n"
        "\n"
        "export default definePolicy({\n"
        "  decide(ctx, _api, request) {\n"
        "    const n: number = \"text\";\n"
        "    return request.method === \"GET\" ? allow(\"read\") : deny(n);\n"
        "  },\n"
        "});\n";
    const std::string bad = draftPolicy("scripted", {{"source", source}, {"source_language", "typescript"}});
    auto r = post("/api/policies/" + bad + "/draft/compile", {{"expected_draft_revision", 1}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422) << r->body;
    const json error = json::parse(r->body)["error"];
    EXPECT_EQ(error["reason"], "policy_compile_failed");
    EXPECT_NE(error["message"].get<std::string>().find("line 5: Type 'string' is not assignable"), std::string::npos)
        << error.dump();
    std::vector<int> lines;
    for (const auto& d : error["details"]["diagnostics"]) lines.push_back(d.value("line", 0));
    // The lines are those of the author's TypeScript, counted from 1, and not those of a generated
    // or wrapped program.
    EXPECT_EQ(lines, (std::vector<int>{5, 6}));

    // Compiled JavaScript is not accepted as the source.
    const std::string js =
        draftPolicy("scripted", {{"source", "function decide() {}"}, {"source_language", "javascript"}});
    r = post("/api/policies/" + js + "/draft/compile", {{"expected_draft_revision", 1}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422);
    EXPECT_EQ(json::parse(r->body)["error"]["reason"], "invalid_source");

    std::string good = source;
    // Replaces the 25 characters of the faulty declaration with one that holds text, which mends
    // both lines at once because the sixth uses the same name.
    good.replace(good.find("const n: number = \"text\";"), 25, "const n = \"write_denied\";");
    const std::string ok = draftPolicy("scripted", {{"source", good}, {"source_language", "typescript"}},
                                       json::array({fixture("write", "POST", "deny", "write_denied")}));
    const json compiled = call("POST", "/api/policies/" + ok + "/draft/compile", {{"expected_draft_revision", 1}});
    EXPECT_EQ(compiled["compiled"], true) << compiled.dump();
    // Equal hashes tie the compiled result to exactly the draft content that was saved.
    EXPECT_EQ(compiled["draft"]["compiled_content_hash"], compiled["draft"]["content_hash"]);
}

TEST_F(StandinE2E, WithoutAToolchainScriptedCompileSaysWhatIsMissing) {
    standin_.reset();
    startStandin("0", "0", (dir_ / "no-such-builder").string());
    const std::string policy = draftPolicy(
        "scripted",
        {{"source", "export default definePolicy({ decide: () => allow() });"}, {"source_language", "typescript"}});
    auto r = post("/api/policies/" + policy + "/draft/compile", {{"expected_draft_revision", 1}});
    ASSERT_TRUE(r);
    // 503 and not 422: the fault lies with the installation and not with the author's source.
    EXPECT_EQ(r->status, 503);
    const json error = json::parse(r->body)["error"];
    EXPECT_EQ(error["reason"], "policy_toolchain_missing");
    // The message must contain the path that was tried as well as the name of the tool, so that
    // the operator knows what to install or correct.
    EXPECT_NE(error["message"].get<std::string>().find("no-such-builder"), std::string::npos) << error.dump();
    EXPECT_NE(error["message"].get<std::string>().find("zelk-policy"), std::string::npos);
    // Structured Policies need no toolchain.
    const std::string structured = draftPolicy("structured", kReadOnly);
    call("POST", "/api/policies/" + structured + "/draft/compile", {{"expected_draft_revision", 1}});
}

// The test runs the same project twice, changing one fixture file in between: first all
// expectations hold, then one does not.
TEST_F(StandinE2E, AProjectTestRunsEveryFixtureWithATraceAndAWrongExpectationFails) {
    const auto project = dir_ / "guard";
    // The fixtures are listed in the order read, write, and one is JSON and the other YAML, so
    // both formats are loaded.
    writeFile(project / "zelk-policy.json", R"({"api_version": "zelk.dev/v1", "kind": "PolicyProject",
        "metadata": {"name": "guard"}, "config": {"type": "scripted", "adapter_scope": "general"},
        "code": {"language": "typescript", "entry": "policy.ts"},
        "fixtures": [{"file": "read.json"}, {"file": "write.yaml"}]})");
    writeFile(project / "policy.ts",
              "import { definePolicy, allow, deny } from \"@zelk/policy-sdk\";\n"
              "export default definePolicy({\n"
              "  decide(ctx, _api, request) {\n"
              "    return ctx.action === \"http.read\" ? allow(\"read\") : deny(\"write_denied\");\n"
              "  },\n"
              "});\n");
    writeFile(project / "read.json", fixture("read", "GET", "allow", "read").dump());
    // The name differs from the key here, so the output can be checked for showing both, as "a
    // write (write)".
    writeFile(project / "write.yaml",
              "metadata: {key: write, name: a write, enabled: true}\n"
              "request: {method: POST, path: /things, body: {encoding: json, value: {name: x}}}\n"
              "expectation: {decision: deny, reason: write_denied}\n");
    env_["PATH"] = "/usr/local/bin:/usr/bin:/bin";  // the builder runs with Node.js
    RunResult r = zelk({"policy", "test", "--project", project.string(), "--builder", kPolicyBuilder, "--explain"});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("Fixture: a write (write)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Request trace:"), std::string::npos);
    // The YAML body is sent as compact JSON with the one member "name" and the value "x", which is
    // 12 characters long.
    EXPECT_NE(r.out.find("> [json body, 12 bytes, declared=12]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("* Decision: deny  reason=write_denied"), std::string::npos) << r.out;

    // The Policy still allows the GET with the reason "read", so turning the expected decision to
    // "deny" makes the decision the only mismatch.
    writeFile(project / "read.json", fixture("read", "GET", "deny", "read").dump());
    r = zelk({"policy", "test", "--project", project.string(), "--builder", kPolicyBuilder, "--output", "json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Policy project fixture \"read\" failed: Policy test expectation failed for: decision"),
              std::string::npos)
        << r.err;
    // The summary is complete on standard output although the command fails; the failure's text
    // goes to standard error.
    const json summary = json::parse(r.out);
    EXPECT_EQ(summary["passed"], false);
    EXPECT_EQ(summary["results"][0]["expectation"]["mismatches"], json::array({"decision"}));
}

TEST_F(StandinE2E, ConformanceSuitesRunTheRuntimeContract) {
    // Each suite is paired with the title its report must show. The adapter option is passed to
    // both, and only the second title mentions it.
    for (const auto& [suite, title] : {std::pair<std::string, std::string>{"core", "Policy conformance: CORE"},
                                       {"adapter", "Policy conformance: ADAPTER / general"}}) {
        const RunResult r = zelk({"policy", "conformance", "--suite", suite, "--adapter", "general"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(title), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("PASSED ("), std::string::npos) << r.out;
        // Checked besides the PASSED line, so that a single failing entry in the report cannot go
        // unnoticed.
        EXPECT_EQ(r.out.find("FAIL "), std::string::npos) << r.out;
    }
    // An adapter that the command does not know has to be reported by name of the error, not
    // passed as an empty suite.
    const RunResult other = zelk({"policy", "conformance", "--suite", "adapter", "--adapter", "github"});
    EXPECT_NE(other.err.find("adapter_not_found"), std::string::npos) << other.err;
}
