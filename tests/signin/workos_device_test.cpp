/*
 * Tests device sign-in in two ways: the authorization and polling logic against a scripted
 * provider on a fake clock, then the real form poster against a fake HTTP server. In the polling
 * tests only the sleeper moves time, so send times are exact and no real waiting happens. A test
 * fills `answers`, calls `poll` or passes `poster()` to the request function, then reads the
 * result along with `sentAt` and `posts`. Those two lists grow together, one entry for each
 * request.
 */
#include "signin/workos_device.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/fake_server.h"

using namespace zelk;
using namespace zelk::signin;
using namespace std::chrono_literals;

namespace {

// A scripted identity provider on a fake clock: each post takes the next answer and records
// the elapsed fake time at which it was sent.
struct ScriptedProvider {
    // Both times begin at the same epoch value and only the sleeper moves `clock`, so their
    // difference is exactly the time slept.
    std::chrono::system_clock::time_point clock{};
    std::chrono::system_clock::time_point start{};
    std::deque<Result<WorkOSResponse>> answers;
    std::vector<std::chrono::seconds> sentAt;
    std::vector<std::pair<std::string, std::string>> posts;

    WorkOSFormPost poster() {
        // The lambda holds `this`, so the provider must stay in place and outlive every function
        // it hands out.
        return [this](const std::string& url, const std::string& form) -> Result<WorkOSResponse> {
            // Recorded before an answer is chosen, so requests that end in a transport error count
            // too.
            posts.emplace_back(url, form);
            sentAt.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock - start));
            // With nothing scripted the provider stays pending.
            if (answers.empty()) return oauthError(400, "Bad Request", "authorization_pending");
            auto next = answers.front();
            // The last answer is never removed. A script of one entry therefore repeats for as
            // long as the code keeps asking, which the deadline test relies on.
            if (answers.size() > 1) answers.pop_front();
            return next;
        };
    }
    Clock now() {
        return [this] { return clock; };
    }
    Sleeper sleeper() {
        return [this](std::chrono::nanoseconds d) {
            // The system clock's tick may be coarser than a nanosecond, so the conversion has to
            // be explicit to compile on every platform.
            clock += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
        };
    }

    static WorkOSResponse response(int status, std::string line, std::string body) {
        return WorkOSResponse{status, std::to_string(status) + " " + line, std::move(body)};
    }
    static WorkOSResponse oauthError(int status, std::string line, const std::string& code) {
        // The code goes into the JSON unescaped, so it must not contain quotes or backslashes.
        return response(status, std::move(line), R"({"error":")" + code + R"(","error_description":"x"})");
    }
    static WorkOSResponse tokens() { return response(200, "OK", R"({"access_token":"at","refresh_token":"rt"})"); }

    // The default lifetime of 900 seconds is the longest one accepted, which keeps the deadline
    // out of the way of tests that are about intervals.
    Result<WorkOSDeviceToken> poll(int64_t interval, int64_t expiresIn = 900) {
        // The fourth field, the complete verification address, is left empty because polling is
        // tested without it.
        WorkOSDeviceAuthorization auth{"dev-code", "ABCD-EFGH", "https://idp/verify", "", expiresIn, interval};
        return pollWorkOSDeviceToken(poster(), "https://idp/token", "client_1", now(), sleeper(), auth);
    }
};

}  // namespace

TEST(WorkOSDevice, PollingIntervalIsKeptBetweenOneAndThirtySeconds) {
    EXPECT_EQ(workOSPollingInterval(0), 1s);
    EXPECT_EQ(workOSPollingInterval(-3), 1s);
    EXPECT_EQ(workOSPollingInterval(5), 5s);
    EXPECT_EQ(workOSPollingInterval(45), 30s);
    // A slow-down adds five seconds and then applies the same ceiling: 28 + 5 = 33 becomes 30.
    EXPECT_EQ(workOSSlowDown(5s), 10s);
    EXPECT_EQ(workOSSlowDown(28s), 30s);
    EXPECT_EQ(workOSSlowDown(30s), 30s);
}

TEST(WorkOSDevice, AuthorizationLimits) {
    struct Case {
        const char* name;
        WorkOSDeviceAuthorization auth;
        bool accepted;
    };
    // The two numbers are the lifetime and the interval. A lifetime of 900 is still accepted, 0
    // and 901 are not. An interval of 0 passes here because polling later raises it to one second.
    // The complete address cannot stand in for the plain one.
    const Case cases[] = {
        {"complete", {"d", "u", "v", "", 600, 5}, true},
        {"bounds", {"d", "u", "v", "", 900, 0}, true},
        {"expires 0", {"d", "u", "v", "", 0, 5}, false},
        {"expires 901", {"d", "u", "v", "", 901, 5}, false},
        {"negative interval", {"d", "u", "v", "", 600, -1}, false},
        {"no device code", {"", "u", "v", "", 600, 5}, false},
        {"no user code", {"d", "", "v", "", 600, 5}, false},
        {"only complete uri", {"d", "u", "", "v", 600, 5}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(workOSDeviceAuthorizationAccepted(c.auth), c.accepted) << c.name;
}

TEST(WorkOSDevice, RequestAuthorizationPostsClientIDAndChecksTheAnswer) {
    ScriptedProvider idp;
    idp.answers = {ScriptedProvider::response(
        200, "OK",
        R"({"device_code":"d","user_code":"U","verification_uri":"https://v","verification_uri_complete":"https://v?c=U","expires_in":300,"interval":5})")};
    // The space in the client id is there to show form encoding: it must arrive as a plus sign.
    auto auth = requestWorkOSDeviceAuthorization(idp.poster(), "https://idp/device", "client 1");
    ASSERT_TRUE(auth) << auth.error().message();
    EXPECT_EQ(auth->verificationURIComplete, "https://v?c=U");
    EXPECT_EQ(auth->expiresIn, 300);
    ASSERT_EQ(idp.posts.size(), 1u);
    EXPECT_EQ(idp.posts[0], std::make_pair(std::string("https://idp/device"), std::string("client_id=client+1")));
}

TEST(WorkOSDevice, RequestAuthorizationFailures) {
    struct Case {
        // Holding a Result lets a row stand for a transport error as well as for an HTTP response.
        Result<WorkOSResponse> answer;
        std::string message;
    };
    // The refused body appears in the message with its surrounding whitespace trimmed. Lifetimes
    // of 901 and 0 decode without trouble but break the limits, and are reported with the same
    // "incomplete" message.
    const Case cases[] = {
        {Error("connection refused"), "request WorkOS device authorization: connection refused"},
        {ScriptedProvider::response(400, "Bad Request", " nope \n"),
         "WorkOS device authorization returned 400 Bad Request: nope"},
        {ScriptedProvider::response(200, "OK", "[]"),
         "decode WorkOS device authorization: cannot decode array into an object"},
        {ScriptedProvider::response(200, "OK", R"({"expires_in":"10"})"),
         "decode WorkOS device authorization: cannot decode string into member \"expires_in\" of type integer"},
        {ScriptedProvider::response(200, "OK",
                                    R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":901})"),
         "WorkOS device authorization response is incomplete"},
        {ScriptedProvider::response(200, "OK",
                                    R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":0})"),
         "WorkOS device authorization response is incomplete"},
    };
    for (const auto& c : cases) {
        ScriptedProvider idp;
        idp.answers = {c.answer};
        auto auth = requestWorkOSDeviceAuthorization(idp.poster(), "https://idp/device", "c");
        ASSERT_FALSE(auth);
        EXPECT_EQ(auth.error().message(), c.message);
    }
}

TEST(WorkOSDevice, FirstPollWaitsOneIntervalAndSendsTheGrantForm) {
    ScriptedProvider idp;
    idp.answers = {ScriptedProvider::tokens()};
    auto token = idp.poll(7);
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->accessToken, "at");
    EXPECT_EQ(token->refreshToken, "rt");
    ASSERT_EQ(idp.sentAt.size(), 1u);
    // The wait comes before the first request, not after it; a poller that asked at once would
    // record 0s.
    EXPECT_EQ(idp.sentAt[0], 7s);
    EXPECT_EQ(idp.posts[0].first, "https://idp/token");
    EXPECT_EQ(
        idp.posts[0].second,
        "client_id=client_1&device_code=dev-code&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
}

TEST(WorkOSDevice, PendingSlowDownAndRetriesKeepPolling) {
    ScriptedProvider idp;
    // Starting at 28 makes a single slow_down reach the ceiling. The pending answer leaves the
    // interval at 28, so the second request goes out at 56; from then on each gap is 30, whatever
    // kind of temporary failure comes back.
    idp.answers = {
        ScriptedProvider::oauthError(400, "Bad Request", "authorization_pending"),  // at 28s
        ScriptedProvider::oauthError(400, "Bad Request", "slow_down"),              // at 56s -> 30s
        Error("connection reset"),                                                  // at 86s
        ScriptedProvider::response(503, "Service Unavailable", "busy"),             // at 116s
        ScriptedProvider::response(429, "Too Many Requests", "{}"),                 // at 146s, stays 30s
        ScriptedProvider::tokens(),                                                 // at 176s
    };
    auto token = idp.poll(28);
    ASSERT_TRUE(token) << token.error().message();
    const std::vector<std::chrono::seconds> expected{28s, 56s, 86s, 116s, 146s, 176s};
    EXPECT_EQ(idp.sentAt, expected);
}

TEST(WorkOSDevice, ServiceUnavailableThreeTimesThenSuccess) {
    ScriptedProvider idp;
    auto unavailable = ScriptedProvider::response(503, "Service Unavailable", "");
    idp.answers = {unavailable, unavailable, unavailable, ScriptedProvider::tokens()};
    // Interval 0 is raised to one second. The gaps stay at one second, so a 503 is retried without
    // slowing down.
    auto token = idp.poll(0);
    ASSERT_TRUE(token) << token.error().message();
    const std::vector<std::chrono::seconds> expected{1s, 2s, 3s, 4s};
    EXPECT_EQ(idp.sentAt, expected);
}

TEST(WorkOSDevice, TooManyRequestsWithoutCodeSlowsDown) {
    ScriptedProvider idp;
    idp.answers = {ScriptedProvider::response(429, "Too Many Requests", "not json"), ScriptedProvider::tokens()};
    ASSERT_TRUE(idp.poll(2));
    // A 429 counts as a slow-down even when its body cannot be read: the interval grows from 2 to
    // 7, so the second request goes out at 2 + 7 = 9.
    const std::vector<std::chrono::seconds> expected{2s, 9s};
    EXPECT_EQ(idp.sentAt, expected);
}

TEST(WorkOSDevice, PollingFailures) {
    struct Case {
        const char* name;
        Result<WorkOSResponse> answer;
        std::string message;
    };
    // Both expired_token and invalid_grant ask the user to sign in again. An unfamiliar code is
    // quoted as it came, and the status line takes its place when the body holds none.
    const Case cases[] = {
        {"denied", ScriptedProvider::oauthError(400, "Bad Request", "access_denied"),
         "WorkOS device authorization was denied"},
        {"expired", ScriptedProvider::oauthError(400, "Bad Request", "expired_token"),
         "WorkOS device authorization expired; run `zelk login` again"},
        {"invalid grant", ScriptedProvider::oauthError(400, "Bad Request", "invalid_grant"),
         "WorkOS device authorization expired; run `zelk login` again"},
        {"other code", ScriptedProvider::oauthError(400, "Bad Request", "invalid_request"),
         "WorkOS device token request failed: invalid_request"},
        {"no code", ScriptedProvider::response(403, "Forbidden", "<html>"),
         "WorkOS device token request failed: 403 Forbidden"},
        {"incomplete", ScriptedProvider::response(200, "OK", R"({"access_token":"at"})"),
         "WorkOS device token response is incomplete"},
        {"undecodable", ScriptedProvider::response(200, "OK", R"({"access_token":1})"),
         "decode WorkOS device token: cannot decode number into member \"access_token\" of type string"},
    };
    for (const auto& c : cases) {
        ScriptedProvider idp;
        idp.answers = {c.answer};
        auto token = idp.poll(5);
        ASSERT_FALSE(token) << c.name;
        EXPECT_EQ(token.error().message(), c.message) << c.name;
        // The scripted answer would repeat, so a poller that wrongly retried would leave more than
        // one post. Exactly one shows that these failures are final.
        EXPECT_EQ(idp.posts.size(), 1u) << c.name;
    }
}

TEST(WorkOSDevice, PendingUntilTheDeadlineExpires) {
    ScriptedProvider idp;
    idp.answers = {Error("connection refused")};
    auto token = idp.poll(5, 12);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), "WorkOS device authorization expired; run `zelk login` again");
    // Polls at 5s and 10s; the sleep to 15s passes the 12s deadline, so no third request.
    const std::vector<std::chrono::seconds> expected{5s, 10s};
    EXPECT_EQ(idp.sentAt, expected);
}

namespace {

using zelk::testing::FakeResponse;
using zelk::testing::FakeServer;

// Answers far beyond the limit are cut there, not refused: a device authorization padded past
// the transport's own limit still reads, and any answer keeps its status and at most the limit.
TEST(WorkOSFormPoster, CutsBodiesAtTheLimitInsteadOfFailing) {
    FakeServer server;
    const std::string authorization =
        R"({"device_code":"dev","user_code":"ABCD-EFGH","verification_uri":"https://idp/verify",)"
        R"("expires_in":600,"interval":5})";
    // The padding is 40 MiB of spaces after the closing brace. JSON allows trailing whitespace, so
    // the text left after the cut is still a complete object.
    server.on("POST", "/device",
              FakeResponse::text(200, authorization + std::string(40u << 20, ' '), "application/json"));
    server.on("POST", "/huge", FakeResponse::huge(40u << 20));
    // A body of exactly the limit is the boundary case and must arrive whole.
    server.on("POST", "/exact", FakeResponse::text(400, std::string(kWorkOSBodyLimit, 'y')));
    server.on("POST", "/small", FakeResponse::json(400, R"({"error":"authorization_pending"})"));
    Context ctx;
    const auto post = workOSFormPoster(ctx);

    // The real poster has the same shape as the scripted one, so the request function runs here
    // over HTTP unchanged.
    auto auth = requestWorkOSDeviceAuthorization(post, server.url() + "/device", "client_1");
    ASSERT_TRUE(auth.ok()) << auth.error().message();
    EXPECT_EQ(auth->userCode, "ABCD-EFGH");
    EXPECT_EQ(server.requests("POST", "/device").at(0).body, "client_id=client_1");

    auto huge = post(server.url() + "/huge", "client_id=c");
    // A cut body is still a success: the caller sees the real status and the first
    // kWorkOSBodyLimit bytes.
    ASSERT_TRUE(huge.ok()) << huge.error().message();
    EXPECT_EQ(huge->status, 200);
    EXPECT_EQ(huge->body, std::string(kWorkOSBodyLimit, 'x'));

    auto exact = post(server.url() + "/exact", "client_id=c");
    ASSERT_TRUE(exact.ok()) << exact.error().message();
    EXPECT_EQ(exact->statusLine, "400 Bad Request");
    EXPECT_EQ(exact->body.size(), kWorkOSBodyLimit);

    auto small = post(server.url() + "/small", "client_id=c");
    ASSERT_TRUE(small.ok()) << small.error().message();
    EXPECT_EQ(small->status, 400);
    EXPECT_EQ(small->statusLine, "400 Bad Request");
    EXPECT_EQ(small->body, R"({"error":"authorization_pending"})");
    EXPECT_EQ(server.requests("POST", "/small").at(0).header("Content-Type"), "application/x-www-form-urlencoded");
}

}  // namespace
