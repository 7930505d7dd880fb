/*
 * Covers the billing commands at two levels: the next-action functions are called directly with
 * parsed JSON, while complete command lines run through the shared fixture against its fake
 * server. A server test registers a canned response, runs a command, then inspects the output or
 * the last recorded request. The response has to be registered before the command that needs it,
 * and registering the same method and path again changes what later commands receive. Validation
 * checks instead expect a request count of zero before anything is registered.
 */
#include <gtest/gtest.h>

#include "commands/billing.h"
#include "support/command_test.h"

using namespace zelk::testing;
using nlohmann::json;
using zelk::commands::billingOperationNextAction;
using zelk::commands::billingStatusNextAction;

namespace {

// Given to -T and expected back unchanged in the X-ZELK-Team-ID header.
constexpr const char* kTeam = "team_aaaaaaaaaaaaaaaa";
// A valid operation id, which also serves as the wrong kind of id when a payment is asked for.
constexpr const char* kOperation = "cop_0123456789abcdef";

// Adds nothing to the fixture; the separate type gives these tests their own suite name.
struct Billing : CommandTest {};

// Case texts must be valid JSON, because the result is dereferenced without a check.
zelk::Json parse(const char* text) { return *zelk::parseJSON(text); }

}  // namespace

// Several rows match more than one rule, so the expected text shows which rule wins. For example,
// available=false beats payment_attention in the first row, and an active subscription beats plan
// "free" in the fourth.
TEST(BillingNextAction, StatusRowsApplyInOrder) {
    struct Case {
        const char* summary;
        const char* next;
    };
    // Types matter: the string "false" does not count as unavailable, the string "true" does not
    // offer a Trial, and a subscription that is a string instead of an object is not read as
    // active. Surrounding spaces in access_state are ignored, but case is not: "Free" misses the
    // "free" rule and lands on the operation list fallback.
    const Case cases[] = {
        {R"({"available":false,"access_state":"payment_attention"})",
         "hosted billing is unavailable; contact the ZELK operator"},
        {R"({"available":"false","access_state":" payment_attention "})",
         "run 'zelk billing portal' to update the payment method"},
        {R"({"access_state":"subscription_required","subscription":{"status":"active"}})",
         "run 'zelk billing subscription start --help' to restore paid Pro"},
        {R"({"subscription":{"status":"active"},"plan":"free"})",
         "run 'zelk usage gateway-requests' to review the current allowance"},
        {R"({"subscription":{"status":"past_due"}})", "run 'zelk billing portal' to update the payment method"},
        {R"({"subscription":{"status":"incomplete"}})", "run 'zelk billing portal' to update the payment method"},
        {R"({"subscription":{"status":"trialing"}})",
         "continue Trial, or run 'zelk billing trial convert --help' to pay now"},
        {R"({"subscription":{"status":"canceled"},"plan":"pro"})",
         "run 'zelk billing operation list' to inspect recent billing activity"},
        {R"({"subscription":"active","can_start_trial":true})",
         "run 'zelk billing operation list' to inspect recent billing activity"},
        {R"({"plan":"free","can_start_trial":true})",
         "run 'zelk billing trial start --help' or 'zelk billing subscription start --help'"},
        {R"({"plan":"free","can_start_trial":"true"})",
         "run 'zelk billing subscription start --help' to subscribe without Trial"},
        {R"({"plan":"Free"})", "run 'zelk billing operation list' to inspect recent billing activity"},
    };
    // Streaming the summary identifies the failing row, since many rows share the same expected
    // text.
    for (const auto& c : cases) EXPECT_EQ(billingStatusNextAction(parse(c.summary)), c.next) << c.summary;
    // With no fields at all the result is the same fallback that unmatched values get.
    EXPECT_EQ(billingStatusNextAction(zelk::Json::object()),
              "run 'zelk billing operation list' to inspect recent billing activity");
}

// A known recovery_action is decided before presentation_state is looked at: "refresh" with
// "completed" still says to show the operation again, not to inspect the Team.
TEST(BillingNextAction, OperationRowsApplyInOrder) {
    struct Case {
        const char* operation;
        const char* next;
    };
    // An unknown recovery_action does not end the search. "retry" matches nothing, so "processing"
    // picks the text. A padded recovery_action still matches, while "Completed" with a capital
    // falls through to the operation list.
    const Case cases[] = {
        {R"({"recovery_action":"refresh","presentation_state":"completed"})",
         "run 'zelk billing operation show ID' again"},
        {R"({"recovery_action":"view_team"})", "run 'zelk team status' to inspect the committed Team"},
        {R"({"recovery_action":"contact_support"})", "contact support with operation ID"},
        {R"({"recovery_action":"continue_checkout"})", "resume secure Checkout from the Web Console"},
        {R"({"recovery_action":" update_payment_method "})", "run 'zelk billing portal' to update the payment method"},
        {R"({"recovery_action":"retry","presentation_state":"processing"})",
         "run 'zelk billing operation show ID' again"},
        {R"({"presentation_state":"delayed"})", "run 'zelk billing operation show ID' again"},
        {R"({"presentation_state":"completed"})", "run 'zelk team status' to inspect the resulting Team state"},
        {R"({"presentation_state":"payment_received_manual_review"})", "contact support with operation ID"},
        {R"({"presentation_state":"needs_attention"})", "contact support with operation ID"},
        {R"({"presentation_state":"Completed"})",
         "run 'zelk billing operation list' to inspect recent billing activity"},
    };
    // The literal "ID" stands in for the operation id, so it appears verbatim in the rows that
    // embed the id. The contact support rows keep the words "operation ID" as plain text.
    for (const auto& c : cases) EXPECT_EQ(billingOperationNextAction(parse(c.operation), "ID"), c.next) << c.operation;
}

TEST_F(Billing, StatusPrintsTheNextActionOnlyInHumanMode) {
    const json summary = {{"plan", "free"}, {"can_start_trial", true}};
    server.on("GET", "/api/billing/summary", FakeResponse::jsonValue(200, summary));
    auto r = ok({"billing", "status", "-T", kTeam});
    // The two leading newlines pin a blank line between the summary and the hint, and ends_with
    // makes the hint the last thing printed.
    EXPECT_TRUE(r.out.ends_with(
        "\n\nNEXT ACTION: run 'zelk billing trial start --help' or 'zelk billing subscription start --help'\n"))
        << r.out;
    EXPECT_EQ(server.lastRequest().header("X-ZELK-Team-ID"), kTeam);

    // Equality with the whole summary means JSON mode may not add the hint as an extra field.
    EXPECT_EQ(okJSON({"billing", "status"}), summary);
    // Quiet mode drops the summary as well as the hint.
    r = ok({"billing", "status", "--quiet"});
    EXPECT_EQ(r.out, "");

    // Replaces the 200 response registered above. The error joins the status code, its reason
    // phrase and the plain text body.
    server.on("GET", "/api/billing/summary", FakeResponse::text(503, "down"));
    fails({"billing", "status"}, "control plane returned 503 Service Unavailable: down");
}

TEST_F(Billing, OperationShowNamesTheOperationInItsNextAction) {
    server.on("GET", std::string("/api/billing/operations/") + kOperation,
              FakeResponse::jsonValue(200, {{"id", kOperation}, {"presentation_state", "processing"}}));
    // The --operation flag wins over the positional id, and its leading space is trimmed: only the
    // path with the clean id is registered, so using either raw value would miss it.
    auto r = ok({"billing", "operation", "get", "cop_ignored_argument", "--operation", std::string(" ") + kOperation});
    EXPECT_TRUE(r.out.ends_with("\nNEXT ACTION: run 'zelk billing operation show cop_0123456789abcdef' again\n"))
        << r.out;
    // Without the flag, the positional argument supplies the id.
    EXPECT_EQ(okJSON({"billing", "operation", "show", kOperation})["presentation_state"], "processing");
}

// The id checks separate three failures: a missing id, an id of another kind, and an id with the
// right prefix but a malformed rest.
TEST_F(Billing, IdsAreCheckedByKindBeforeAnyRequest) {
    fails({"billing", "payment", "show"}, "billing-payment id is required");
    // The operation id is well formed, so only its cop_ prefix can cause this rejection.
    fails({"billing", "payment", "show", kOperation},
          "billing-payment id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)");
    // A flag holding only spaces counts as missing, hence "required" and not "invalid".
    fails({"billing", "operation", "show", "--operation", "  "}, "commercial-operation id is required");
    fails({"billing", "operation", "show", "cop_short"},
          "commercial-operation id is invalid: zelk_invalid_request: Invalid ZELK id. (invalid_id)");
    // Must stay ahead of the successful lookup below, which does send a request.
    EXPECT_EQ(server.requestCount(), 0u);

    const std::string payment = "pay_0123456789abcdef";
    server.on("GET", "/api/billing/payments/" + payment, FakeResponse::jsonValue(200, {{"id", payment}}));
    EXPECT_EQ(okJSON({"billing", "payment", "get", payment})["id"], payment);
}

// Each command has a single message for all of its consent conditions, so a row that breaks any
// one of them expects the same text as the others for that command.
TEST_F(Billing, ConsentChecksComeBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> line;
        std::string message;
    };
    const std::string trial =
        "explicit consent is required; pass --accept-terms plus the current --consent-version "
        "and --offer-reference from 'zelk billing status'";
    const std::string convert = "explicit conversion consent and the current consent/offer references are required";
    const std::string subscription =
        "explicit paid subscription consent is required; pass --accept-charge plus the "
        "current --consent-version and direct offer reference from 'zelk billing status'";
    // Covers three conditions at once: the confirmation, a limit above zero and a non-blank offer
    // reference.
    const std::string spend =
        "explicit confirmation, a positive --monthly-overage-limit-minor, and the current "
        "--offer-reference from billing status are required";
    const std::string downgrade =
        "explicit confirmation and the current --preview-reference from 'zelk billing "
        "downgrade preview' are required";
    // Rows leave out, blank or spoil a requirement. For spend allow, that is a missing limit, a
    // limit of -5, no --confirm, and an offer reference of one space. The "sub new" row also shows
    // that the short names reach the same check as "subscription start".
    const std::vector<Case> cases = {
        {{"billing", "trial", "start", "--accept-terms", "--consent-version", "v1"}, trial},
        {{"billing", "trial", "start", "--accept-terms", "--consent-version", " ", "--offer-reference", "  "}, trial},
        {{"billing", "trial", "start", "--consent-version", "v1", "--offer-reference", "o"}, trial},
        {{"billing", "trial", "convert", "--consent-version", "v1", "--offer-reference", "o"}, convert},
        {{"billing", "trial", "convert", "--accept-charge", "--offer-reference", "o"}, convert},
        {{"billing", "subscription", "start", "--accept-charge", "--consent-version", "v1"}, subscription},
        {{"billing", "sub", "new", "--consent-version", "v1", "--offer-reference", "o"}, subscription},
        {{"billing", "spend", "allow", "--confirm", "--offer-reference", "o"}, spend},
        {{"billing", "spend", "allow", "--confirm", "--offer-reference", "o", "--monthly-overage-limit-minor", "-5"},
         spend},
        {{"billing", "spend", "allow", "--monthly-overage-limit-minor", "500", "--offer-reference", "o"}, spend},
        {{"billing", "spend", "allow", "--confirm", "--monthly-overage-limit-minor", "500", "--offer-reference", " "},
         spend},
        {{"billing", "spend", "stop"}, "explicit confirmation is required"},
        {{"billing", "downgrade", "schedule", "--preview-reference", "p"}, downgrade},
        {{"billing", "downgrade", "schedule", "--confirm", "--preview-reference", " "}, downgrade},
    };
    // Checked even before the client is built: no server or credential is needed to fail.
    runner.env.erase("ZELK_API_BASE");
    for (const auto& c : cases) {
        // Names the command line in any failure, because the assertions themselves sit inside the
        // shared helper.
        SCOPED_TRACE(::testing::PrintToString(c.line));
        fails(c.line, c.message);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

// Accepting a flag turns into fixed true values in the body, while versions and references are
// copied from the command line.
TEST_F(Billing, WritesSendTheirBodiesWithConstantConsents) {
    struct Case {
        std::vector<std::string> line;
        std::string method;
        std::string path;
        // Compared as exact text, so key order counts; empty means the request must carry no body.
        std::string body;
    };
    // Blank references are refused, yet accepted ones are sent untrimmed: " v1 " arrives with both
    // spaces. The limit 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour
    // through floating point would change the last digit. Stopping spend sends a limit of 0 and no
    // offer reference. The portal call sends an empty object, whereas reversing a downgrade sends
    // nothing.
    const std::vector<Case> cases = {
        {{"billing", "trial", "start", "--accept-terms", "--consent-version", " v1 ", "--offer-reference", "off_1"},
         "POST",
         "/api/billing/trial/checkout",
         R"({"consent_accepted":true,"consent_version":" v1 ","offer_reference":"off_1"})"},
        {{"billing", "trial", "convert", "--accept-charge", "--consent-version", "v1", "--offer-reference", "off_1 "},
         "POST",
         "/api/billing/trial/convert",
         R"({"consent_version":"v1","conversion_accepted":true,"offer_reference":"off_1 "})"},
        {{"billing", "subscription", "start", "--accept-charge", "--consent-version", "v2", "--offer-reference", "d"},
         "POST",
         "/api/billing/subscription/checkout",
         R"({"consent_accepted":true,"consent_version":"v2","offer_reference":"d"})"},
        {{"billing", "spend", "allow", "--confirm", "--monthly-overage-limit-minor", "9007199254740993",
          "--offer-reference", "o"},
         "PUT",
         "/api/billing/spend-control",
         R"({"confirmed":true,"monthly_overage_limit_minor":9007199254740993,"offer_reference":"o","on_demand_enabled":true})"},
        {{"billing", "spend", "stop", "--confirm"},
         "PUT",
         "/api/billing/spend-control",
         R"({"confirmed":true,"monthly_overage_limit_minor":0,"on_demand_enabled":false})"},
        {{"billing", "downgrade", "schedule", "--confirm", "--preview-reference", " p "},
         "POST",
         "/api/billing/cancellation",
         R"({"confirmed":true,"preview_reference":" p "})"},
        {{"billing", "portal"}, "POST", "/api/billing/portal", "{}"},
        {{"billing", "downgrade", "reverse"}, "DELETE", "/api/billing/cancellation", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.line));
        // Registered on each pass, since spend allow and spend stop share one method and path.
        server.on(c.method, c.path, FakeResponse::jsonValue(200, {{"ok", true}}));
        // The row is const, so the team flag is appended to a copy.
        auto args = c.line;
        args.insert(args.end(), {"-T", kTeam});
        EXPECT_EQ(okJSON(args), json({{"ok", true}}));
        auto request = server.lastRequest();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.body, c.body);
        // The header must be present exactly when there is a body; the DELETE row is the one
        // without.
        EXPECT_EQ(request.hasHeader("Content-Type"), !c.body.empty());
        EXPECT_EQ(request.header("X-ZELK-Team-ID"), kTeam);
    }
}

// Columns are fixed per listing and do not depend on which fields the response holds: PURPOSE and
// STATUS appear although the payment has neither.
TEST_F(Billing, ReadsUseTheirColumns) {
    server.on(
        "GET", "/api/billing/payments",
        FakeResponse::jsonValue(200, {{"items", {{{"id", "pay_1"}, {"amount_minor", 500}, {"currency", "usd"}}}}}));
    auto r = ok({"billing", "payment", "ls"});
    // Spacing is part of the check: "pay_1" is five characters wide, so "ID" is padded to five and
    // followed by a two-space gap.
    EXPECT_TRUE(r.out.starts_with(" ID     PURPOSE  AMOUNT_MINOR  CURRENCY  STATUS  BILLING_PERIOD_STARTS_AT"))
        << r.out;
    server.on("GET", "/api/billing/operations",
              FakeResponse::jsonValue(200, {{"items", {{{"id", "cop_1"}, {"kind", "checkout"}}}}}));
    r = ok({"billing", "operation", "ls"});
    // Here "checkout" sets the width of KIND: eight characters plus the two-space gap.
    EXPECT_TRUE(r.out.starts_with(" ID     KIND      PRESENTATION_STATE  CHECKOUT_STATE")) << r.out;
    server.on("GET", "/api/billing/downgrade-preview", FakeResponse::jsonValue(200, {{"preview_reference", "p"}}));
    // The preview is passed through unchanged, which keeps the reference that scheduling a
    // downgrade asks for.
    EXPECT_EQ(okJSON({"billing", "downgrade", "preview"}), json({{"preview_reference", "p"}}));
}
