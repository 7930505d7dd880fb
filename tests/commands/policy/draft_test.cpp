/*
 * Drives the policy draft commands, from save through compile and review to publish, against a
 * fake server, and calls some of their JSON helpers directly. The fixture supplies a matching
 * draft and Policy, and programReview sets the three GET replies a review needs; a test then
 * replaces single routes to create the situation it wants. Publish repeats the review's reads
 * before it posts, so its tests start from the same setup. The revisions 3 and 1 on the command
 * lines have to agree with the fixture's replies, or the review stops early.
 */
#include <gtest/gtest.h>

#include "commands/policy/families.h"
#include "support/command_test.h"

using namespace zelk;
using namespace zelk::testing;
using nlohmann::json;

namespace {

constexpr const char* kID = "pol_0123456789abcdef";
const std::string kPolicy = std::string("/api/policies/") + kID;

struct PolicyDraft : CommandTest {
    // The draft counts as compiled because both hashes are equal and the artifact ID is not blank;
    // breaking either one makes review compile it. The policy fields equal those in policy(), so
    // against that Policy only the content hash differs and the review lists a single change.
    json compiledDraft(int revision = 3) {
        return {{"draft_revision", revision},
                {"content_hash", "sha256:new"},
                {"compiled_content_hash", "sha256:new"},
                {"compiled_artifact_id", "pba_1"},
                {"content",
                 {{"policy",
                   {{"name", "Guard"}, {"description", ""}, {"type", "scripted"}, {"adapter_scope", "general"}}}}}};
    }
    // The revision is a json value rather than an int so that a test can also pass something
    // invalid, such as 1.5. The hash differs from the draft's on purpose: equal hashes would make
    // the review report no content change.
    json policy(json revision = 1, std::string status = "active") {
        return {{"id", kID},
                {"published_revision", revision},
                {"status", status},
                {"name", "Guard"},
                {"description", ""},
                {"type", "scripted"},
                {"adapter_scope", "general"},
                {"content_hash", "sha256:old"}};
    }
    // A compiled draft at revision 3, the Policy at Published Revision 1 with one active target.
    void programReview() {
        server.on("GET", kPolicy + "/draft", FakeResponse::jsonValue(200, compiledDraft()));
        server.on("GET", kPolicy, FakeResponse::jsonValue(200, policy()));
        // Of the three items only the first counts as an active target. The inactive one and the
        // bare 7, which is not an object, are skipped in the count but stay in the JSON review's
        // list.
        server.on("GET", kPolicy + "/attachments",
                  FakeResponse::jsonValue(200, {{"items", {{{"status", "active"}}, {{"status", "inactive"}}, 7}}}));
    }
    // The two revisions match what programReview serves, so this command passes both guards.
    // Callers get their own copy and may append flags to it.
    std::vector<std::string> publishLine() {
        return {"policy", "draft",    "publish", kID, "--expected-draft-revision", "3", "--expected-policy-revision",
                "1",      "--confirm"};
    }
};

TEST_F(PolicyDraft, GuardsFailInOrderBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Most rows go one guard further than a row before them: ID, draft revision, policy revision,
    // then --confirm. The lower bounds differ. A policy revision of 0 is accepted, since that
    // publish row gets as far as the --confirm message, and -1 is not; a draft revision of 0 is
    // treated like a missing one.
    const std::vector<Case> cases = {
        {{"review"}, "policy id is required"},
        {{"review", "pol_x"}, ""},  // the id check's own message
        {{"review", kID}, "expected-draft-revision is required"},
        {{"review", kID, "--expected-draft-revision", "2"}, "expected-policy-revision is required"},
        {{"review", kID, "--expected-draft-revision", "2", "--expected-policy-revision", "-1"},
         "expected-policy-revision is required"},
        {{"publish", kID, "--expected-policy-revision", "0"}, "expected-draft-revision is required"},
        {{"publish", kID, "--expected-draft-revision", "2"}, "expected-policy-revision is required"},
        {{"publish", kID, "--expected-draft-revision", "2", "--expected-policy-revision", "0"},
         "publication requires --confirm after reviewing the exact candidate with policy draft review"},
        {{"compile", kID}, "expected-draft-revision is required"},
        {{"discard", kID, "--expected-draft-revision", "0"}, "expected-draft-revision is required"},
        {{"show", kID, "extra"}, "accepts at most 1 arg(s), received 2"},
        {{"save", kID, "--content-json", "[1]"},
         "Policy draft content must be a JSON object: cannot use array as an object"},
        {{"save", kID, "--content-json", "null"},
         "Policy draft content must be a JSON object: cannot use null as an object"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"policy", "draft"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = runner.run(args);
        EXPECT_EQ(r.exitCode, 1) << c.args[0];
        // An empty message leaves the error text open but still demands exit code 1 and an empty
        // out.
        if (!c.message.empty()) {
            EXPECT_EQ(r.err, c.message + "\n");
        }
        EXPECT_EQ(r.out, "");
    }
    // No route is set in this test and none is needed, because every row has to fail on its
    // arguments alone.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PolicyDraft, SaveShowCompileAndDiscardSendTheirRequests) {
    server.on("PUT", kPolicy + "/draft", FakeResponse::jsonValue(200, {{"draft_revision", 1}}));
    EXPECT_EQ(okJSON({"policy", "draft", "save", "--policy", kID, "--content-json", R"({"version":"v1"})"}),
              json({{"draft_revision", 1}}));
    // The revision flag was left out, so 0 is sent as the expected draft revision. The content
    // goes in as an object, not as the string from the command line.
    EXPECT_EQ(server.lastRequest().bodyJSON(),
              json({{"expected_draft_revision", 0}, {"content", {{"version", "v1"}}}}));

    server.on("GET", kPolicy + "/draft", FakeResponse::jsonValue(200, {{"draft_revision", 1}}));
    EXPECT_EQ(okJSON({"policy", "draft", "get", kID}), json({{"draft_revision", 1}}));

    server.on("POST", kPolicy + "/draft/compile", FakeResponse::jsonValue(200, {{"ok", true}}));
    okJSON({"policy", "draft", "compile", kID, "--expected-draft-revision", "2"});
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"expected_draft_revision", 2}}));

    server.on("DELETE", kPolicy + "/draft", FakeResponse::jsonValue(200, {{"discarded", true}}));
    okJSON({"policy", "draft", "discard", kID, "--expected-draft-revision", "4"});
    // The delete carries its guard in the query instead of a body. The recorded path includes the
    // query, while the route above was set without it.
    EXPECT_EQ(server.lastRequest().path, kPolicy + "/draft?expected_draft_revision=4");
}

TEST_F(PolicyDraft, ReviewPrintsTheCandidateAndTheConfirmationCommand) {
    programReview();
    auto r = runner.run(
        {"policy", "draft", "review", kID, "--expected-draft-revision", "3", "--expected-policy-revision", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Draft and published revisions are separate counters, so "r3 -> r2" is no step back: the next
    // published revision is the current one plus one, 1 + 1 = 2. One active target is counted out
    // of the three items.
    EXPECT_EQ(r.out,
              "Publication review\n"
              "Candidate: Draft r3 -> Published r2\n"
              "Content hash: sha256:new\n"
              "Build: pba_1\n"
              "Changes: Request rules, source, or Fixture suite\n"
              "Evidence: not verified for this Draft (optional)\n"
              "Active targets: 1\n"
              "Traffic: This Policy is active with 1 active attached target(s). Publishing changes their request "
              "rules.\n"
              "Nothing has been published. Run the exact confirmation command shown next to publish this "
              "candidate.\n");
    // The hint repeats the very revisions that were reviewed, so a draft or Policy that changes in
    // between makes the publish fail on its guards.
    EXPECT_EQ(r.err, std::string("Next:\n  zelk policy draft publish ") + kID +
                         " --expected-draft-revision 3 --expected-policy-revision 1 --confirm\n");
    // The draft was already compiled, so the review only reads and must not trigger a compile.
    EXPECT_TRUE(server.requests("POST", kPolicy + "/draft/compile").empty());
}

TEST_F(PolicyDraft, ReviewDocumentInJSON) {
    programReview();
    auto doc =
        okJSON({"policy", "draft", "review", kID, "--expected-draft-revision", "3", "--expected-policy-revision", "1"});
    // attachments holds the items as the server sent them, the 7 included, while
    // active_attachment_count is 1. A reader of this document cannot take the length of the list
    // as the count.
    EXPECT_EQ(doc, json({{"candidate",
                          {{"policy_id", kID},
                           {"draft_revision", 3},
                           {"content_hash", "sha256:new"},
                           {"compiled_artifact_id", "pba_1"},
                           {"current_published_revision", 1},
                           {"next_published_revision", 2}}},
                         {"changes", {"Request rules, source, or Fixture suite"}},
                         {"evidence", "not verified for this Draft (optional)"},
                         {"policy_status", "active"},
                         {"attachments_state", "known"},
                         {"active_attachment_count", 1},
                         {"attachments", {{{"status", "active"}}, {{"status", "inactive"}}, 7}},
                         {"traffic_effect",
                          "This Policy is active with 1 active attached target(s). Publishing changes their request "
                          "rules."},
                         {"confirmation_required", true}}));
}

TEST_F(PolicyDraft, ReviewCompilesWhenTheDraftIsNotCompiled) {
    struct Case {
        json draft;
        bool compiles;
    };
    // A compiled hash that differs from the content hash means that the build belongs to other
    // content than the draft now holds.
    json stale = compiledDraft();
    stale["compiled_content_hash"] = "sha256:older";
    // A blank artifact ID counts as a missing one, even though the two hashes agree.
    json noArtifact = compiledDraft();
    noArtifact["compiled_artifact_id"] = "  ";
    const std::vector<Case> cases = {{compiledDraft(), false}, {stale, true}, {noArtifact, true}};
    for (const auto& c : cases) {
        programReview();
        // This comes after programReview because it has to replace the draft reply set there.
        server.on("GET", kPolicy + "/draft", FakeResponse::jsonValue(200, c.draft));
        // The route is set for the compiled draft too, so that an unwanted compile would be
        // answered and then show up in the count below. The reply's hash equals the Policy's
        // "sha256:old", unlike the hash in the draft.
        server.on("POST", kPolicy + "/draft/compile",
                  FakeResponse::jsonValue(
                      200, {{"draft", {{"content_hash", "sha256:old"}, {"compiled_artifact_id", "pba_2"}}}}));
        // The server keeps its requests from one case to the next, so only the difference belongs
        // to this case.
        const size_t before = server.requests("POST", kPolicy + "/draft/compile").size();
        auto doc = okJSON(
            {"policy", "draft", "review", kID, "--expected-draft-revision", "3", "--expected-policy-revision", "1"});
        const size_t compiles = server.requests("POST", kPolicy + "/draft/compile").size() - before;
        EXPECT_EQ(compiles, c.compiles ? 1u : 0u);
        if (c.compiles) {
            EXPECT_EQ(doc["candidate"]["compiled_artifact_id"], "pba_2");
            // The compiled content equals the published one: only metadata could differ.
            EXPECT_EQ(doc["changes"], json({"No content change"}));
            // The compile is not the last step: the review goes on to read from the server after
            // it, so the last request is a GET again.
            EXPECT_EQ(server.lastRequest().method, "GET");
        }
    }
}

TEST_F(PolicyDraft, ReviewFailures) {
    struct Case {
        json draft;
        // Without a value the compile route is left as it is; those rows either stop earlier or
        // have a draft that is already compiled.
        std::optional<json> compile;
        json policy;
        std::string message;
    };
    json uncompiled = compiledDraft();
    uncompiled.erase("compiled_artifact_id");
    json huge = compiledDraft();
    // 1e19 is larger than the greatest 64-bit signed integer, about 9.22e18. It must be refused as
    // invalid, because converting it would not give a usable revision.
    huge["draft_revision"] = 1e19;
    // The rows follow the order of the review: the draft's revision, then the compile reply, then
    // the Policy's revision. The compile reply needs a draft object with both a hash and an
    // artifact ID; one that has only "h" as its hash is incomplete. An absent or fractional
    // published revision is invalid, not a mismatch.
    const std::vector<Case> cases = {
        {compiledDraft(4), std::nullopt, policy(),
         "Working Draft changed before review: expected revision 3, current revision 4"},
        {huge, std::nullopt, policy(), "Working Draft revision is missing or invalid"},
        {uncompiled, json{{"ok", true}}, policy(),
         "prepare publication candidate: compile response is missing Working Draft identity"},
        {uncompiled, json{{"draft", {{"content_hash", "h"}}}}, policy(),
         "prepare publication candidate: compiled Working Draft identity is incomplete"},
        {compiledDraft(), std::nullopt, policy(2), "Published Revision changed before review: expected 1, current 2"},
        {compiledDraft(), std::nullopt, json{{"status", "active"}}, "Published Revision is missing or invalid"},
        {compiledDraft(), std::nullopt, policy(1.5), "Published Revision is missing or invalid"},
    };
    for (const auto& c : cases) {
        server.on("GET", kPolicy + "/draft", FakeResponse::jsonValue(200, c.draft));
        if (c.compile) server.on("POST", kPolicy + "/draft/compile", FakeResponse::jsonValue(200, *c.compile));
        server.on("GET", kPolicy, FakeResponse::jsonValue(200, c.policy));
        fails({"policy", "draft", "review", kID, "--expected-draft-revision", "3", "--expected-policy-revision", "1"},
              c.message);
    }
    // A failed read is reported with the step that needed it in front, then the HTTP status, then
    // the code from the error body.
    server.on("GET", kPolicy + "/draft", FakeResponse::jsonValue(404, {{"error", {{"code", "not_found"}}}}));
    fails({"policy", "draft", "review", kID, "--expected-draft-revision", "3", "--expected-policy-revision", "1"},
          "load Working Draft for publication review: control plane returned 404 Not Found: not_found");
}

TEST_F(PolicyDraft, TrafficEffectFollowsStatusAndAttachments) {
    struct Case {
        std::string status;
        FakeResponse attachments;
        std::string effect;
        std::string state;
    };
    // The status is looked at first: an inactive Policy gets its own sentence although it has an
    // active target. A failed attachments request does not fail the review but makes the state
    // unknown, and so does an items value that is not an array. An empty array is a real answer:
    // known, with no target.
    const std::vector<Case> cases = {
        {"inactive", FakeResponse::jsonValue(200, {{"items", {{{"status", "active"}}}}}),
         "Publishing does not activate or attach this Policy.", "known"},
        {"active", FakeResponse::jsonValue(500, {{"error", {{"code", "internal"}}}}),
         "This Policy is active. Attached targets are unknown, so publishing may change existing traffic.", "unknown"},
        {"active", FakeResponse::jsonValue(200, {{"items", json::object()}}),
         "This Policy is active. Attached targets are unknown, so publishing may change existing traffic.", "unknown"},
        {"active", FakeResponse::jsonValue(200, {{"items", json::array()}}),
         "This Policy is active, but no active attached target was found at review time.", "known"},
    };
    for (const auto& c : cases) {
        programReview();
        // Both routes replace what programReview has just set, so each case starts from the same
        // draft.
        server.on("GET", kPolicy, FakeResponse::jsonValue(200, policy(1, c.status)));
        server.on("GET", kPolicy + "/attachments", c.attachments);
        auto doc = okJSON(
            {"policy", "draft", "review", kID, "--expected-draft-revision", "3", "--expected-policy-revision", "1"});
        EXPECT_EQ(doc["traffic_effect"], c.effect);
        EXPECT_EQ(doc["attachments_state"], c.state);
        // For unknown targets the list is null and the count is 0, so a 0 means "none" only when
        // attachments_state is "known".
        if (c.state == "unknown") {
            EXPECT_EQ(doc["attachments"], nullptr);
            EXPECT_EQ(doc["active_attachment_count"], 0);
        }
    }
}

TEST_F(PolicyDraft, ChangeSummaryComparesPolicyFieldsThenContent) {
    json draft = compiledDraft();
    json policyObject = policy();
    // With equal hashes and equal policy fields there is nothing left to report, which gives the
    // starting point for the steps below.
    policyObject["content_hash"] = "sha256:new";
    EXPECT_EQ(commands::policyDraftChangeSummary(draft, policyObject), std::vector<std::string>{"No content change"});
    // The hashes still agree, so only the name is reported: the policy fields are compared on
    // their own, whatever the hash says.
    draft["content"]["policy"]["name"] = "Renamed";
    EXPECT_EQ(commands::policyDraftChangeSummary(draft, policyObject), std::vector<std::string>{"Policy name"});
    draft["content"]["policy"]["adapter_scope"] = "github";
    policyObject.erase("description");  // missing compares as empty text
    policyObject["content_hash"] = "sha256:other";
    // The entries keep a fixed order, policy fields first and content last. The description is not
    // listed, because the draft has "" and the Policy no longer has the key. The earlier rename is
    // still in the draft, so it appears again.
    EXPECT_EQ(commands::policyDraftChangeSummary(draft, policyObject),
              (std::vector<std::string>{"Policy name", "Adapter scope", "Request rules, source, or Fixture suite"}));
}

TEST_F(PolicyDraft, PublishPostsBothGuardsAfterReviewingAgain) {
    programReview();
    server.on("POST", kPolicy + "/draft/publish", FakeResponse::jsonValue(200, {{"published_revision", 2}}));
    // The command line has --confirm, so publish goes ahead without asking anything.
    auto r = ok(publishLine());
    EXPECT_EQ(r.out, "ZELK RESULT\nPublished Revision: 2\n");
    // Both guards are sent as numbers, so the service can compare them again at the moment it
    // publishes.
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"expected_draft_revision", 3}, {"expected_policy_revision", 1}}));
    // One attachments request shows that publish does the review's reads itself and does not rely
    // on an earlier review command.
    EXPECT_EQ(server.requests("GET", kPolicy + "/attachments").size(), 1u);
}

TEST_F(PolicyDraft, PublishOutcomes) {
    const std::string rejected = "control plane returned 409 Conflict: conflict";
    const std::string unknown =
        std::string("publication outcome is unknown; do not publish again until `zelk policy show ") + kID +
        " --output json` confirms the Published Revision and content hash: ";
    // This is what the Policy looks like when the candidate did go through: revision 1 + 1 = 2
    // with the draft's hash. Both must match before the command may report success.
    json published = policy(2);
    published["content_hash"] = "sha256:new";
    // The revision is the expected 2 but the hash is still "sha256:old", so this state does not
    // prove that the reviewed candidate was published.
    json otherHash = policy(2);
    struct Case {
        FakeResponse publish;
        std::optional<FakeResponse> readBack;  // none: no read-back expected
        std::string message;                   // empty: reconciled
    };
    // A 409 is a clear refusal and needs no read-back. A 5xx, a connection cut in mid-body or a
    // 200 that is not JSON leaves open whether the service published, so the Policy is read again.
    // Revision 2 with the new hash means published, and revision 1 means not committed. A failed
    // read or another hash leaves the outcome unknown; the message then shows the error of the
    // publish, "internal", and not that of the read, "read_failed".
    const std::vector<Case> cases = {
        {FakeResponse::jsonValue(409, {{"error", {{"code", "conflict"}}}}), std::nullopt,
         "publication request was rejected; the reviewed Working Draft is retained: " + rejected},
        {FakeResponse::jsonValue(502, {{"error", {{"code", "bad_gateway"}}}}), FakeResponse::jsonValue(200, published),
         ""},
        {FakeResponse::closeMidBody(), FakeResponse::jsonValue(200, published), ""},
        {FakeResponse::text(200, "not json"), FakeResponse::jsonValue(200, published), ""},
        {FakeResponse::jsonValue(503, {{"error", {{"code", "unavailable"}}}}), FakeResponse::jsonValue(200, policy(1)),
         "publication was not committed; the reviewed Working Draft is retained: control plane returned 503 Service "
         "Unavailable: unavailable"},
        {FakeResponse::jsonValue(500, {{"error", {{"code", "internal"}}}}),
         FakeResponse::jsonValue(500, {{"error", {{"code", "read_failed"}}}}),
         unknown + "control plane returned 500 Internal Server Error: internal"},
        {FakeResponse::jsonValue(500, {{"error", {{"code", "internal"}}}}), FakeResponse::jsonValue(200, otherHash),
         unknown + "control plane returned 500 Internal Server Error: internal"},
    };
    for (const auto& c : cases) {
        programReview();
        server.on("POST", kPolicy + "/draft/publish", c.publish);
        // The review reads the Policy once; a read-back, when there is one, answers second.
        std::vector<FakeResponse> reads = {FakeResponse::jsonValue(200, policy())};
        if (c.readBack) reads.push_back(*c.readBack);
        // Several replies for one route are served in turn, so their order has to be review first,
        // read-back second. This also replaces the single Policy reply from programReview.
        server.on("GET", kPolicy, reads);
        const size_t readsBefore = server.requests("GET", kPolicy).size();
        auto args = publishLine();
        if (c.message.empty()) {
            args.insert(args.end(), {"-o", "json"});
            auto r = runner.run(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // A reconciled result shows the Policy from the read-back, since the publish request
            // gave no usable reply.
            EXPECT_EQ(json::parse(r.out),
                      json({{"policy", published}, {"reconciled", true}, {"outcome", "published"}}));
        } else {
            fails(args, c.message);
        }
        // The count tells the paths apart: one read for the review, and a second only where a
        // read-back is due. The clear refusal must not cause one.
        EXPECT_EQ(server.requests("GET", kPolicy).size() - readsBefore, c.readBack ? 2u : 1u);
    }
}

TEST_F(PolicyDraft, RevisionReadingAndCanonicalComparison) {
    struct Case {
        json value;
        std::optional<int64_t> want;
    };
    // A whole number is accepted in either form, so 3.0 reads as 3, but 2.5 and the string "3" are
    // not converted. 0 fails because the minimum passed below is 1. The largest int64_t must come
    // back exactly, which a detour through double would not give; 9.3e18 and the largest uint64_t
    // are beyond the range.
    const std::vector<Case> cases = {
        {3, 3},
        {3.0, 3},
        {0, std::nullopt},
        {2.5, std::nullopt},
        {"3", std::nullopt},
        {nullptr, std::nullopt},
        {9223372036854775807LL, 9223372036854775807LL},
        {9.3e18, std::nullopt},
        {18446744073709551615ULL, std::nullopt},
    };
    for (const auto& c : cases) {
        // The second argument is the name that the error message starts with, the third the
        // smallest value accepted.
        auto got = commands::jsonInt64AtLeast(&c.value, "Working Draft revision", 1);
        if (c.want) {
            ASSERT_TRUE(got) << c.value.dump();
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got) << c.value.dump();
            EXPECT_EQ(got.error().message(), "Working Draft revision is missing or invalid");
        }
    }
    // A null pointer stands for a missing field and fails even with a minimum of 0, so absent is
    // not read as zero.
    EXPECT_FALSE(commands::jsonInt64AtLeast(nullptr, "x", 0));

    // Key order does not matter, and 1 equals 1.0, also inside nested arrays and objects. The
    // types still count: the string "1" and the number 1 differ, as the last check shows.
    EXPECT_TRUE(commands::sameCanonicalJSON(json::parse(R"({"b":[1,{"x":2}],"a":"s"})"),
                                            json::parse(R"({"a":"s","b":[1.0,{"x":2.0}]})")));
    EXPECT_FALSE(commands::sameCanonicalJSON(json{{"a", 1}}, json{{"a", 2}}));
    EXPECT_FALSE(commands::sameCanonicalJSON(json{{"a", "1"}}, json{{"a", 1}}));
}

}  // namespace
