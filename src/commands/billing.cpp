/*
 * Builds the billing command tree and carries out its leaf commands. A run function checks the
 * flags or id it depends on, sends one request under /api/billing with the Team option, and passes
 * the answer or error to the output helpers. Status and operation show go through a shared writer
 * that adds a next step derived from the answer's own fields. The builders bind flags to the
 * options object that newCommandForTeam hands back with the command, which is how parsed values
 * reach the run function. The spending and plan changes are refused locally when their
 * confirmation is missing, so the order is check, build the body, send.
 */
#include "commands/billing.h"

#include <functional>
#include <vector>

#include "commands/shared/id_completion.h"
#include "commands/shared/ids.h"
#include "controlplane/routines.h"
#include "json/members.h"
#include "output/write.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {

namespace {

// Member names of a payment, passed to the list in display order. The amount is in minor units, so
// currency stands right after it: 500 means nothing until the reader knows the currency.
const std::vector<std::string> kPaymentColumns = {"id",
                                                  "purpose",
                                                  "amount_minor",
                                                  "currency",
                                                  "status",
                                                  "billing_period_starts_at",
                                                  "billing_period_ends_at",
                                                  "provider_observed_at"};
// Keeps the separate checkout, payment, subscription and zelk states beside presentation_state and
// recovery_action, the two members from which billingOperationNextAction picks its advice.
const std::vector<std::string> kOperationColumns = {"id",
                                                    "kind",
                                                    "presentation_state",
                                                    "checkout_state",
                                                    "payment_state",
                                                    "subscription_state",
                                                    "zelk_state",
                                                    "recovery_action",
                                                    "updated_at"};

// Shared by the status and operation advice, so that a payment problem gets the same wording
// whichever command reports it.
constexpr const char* kPaymentPortalNext = "run 'zelk billing portal' to update the payment method";
// The fallback of both next-action functions, used when no more specific step matches.
constexpr const char* kOperationListNext = "run 'zelk billing operation list' to inspect recent billing activity";

// Trims for the test alone; callers send the string as it was typed. A value of two spaces counts
// as missing, while " v1 " passes and goes out with its spaces.
bool blank(const std::string& s) { return text::trim(s).empty(); }

// The response and, in human mode, an empty line and its NEXT ACTION.
Status writeBillingResponseWithNextAction(const Context& ctx, const Result<Json>& response,
                                          const std::function<std::string(const Json&)>& nextAction) {
    // Must come first, because the response is dereferenced below. A failed request therefore
    // produces no partial output and no advice.
    if (!response) return response.error();
    // Quiet and JSON output get the response alone, so that a script can parse it; nextAction is
    // not even called on this path.
    if (ctx.flags.quiet || output::cliOutputJSON(ctx)) return output::writeJSON(ctx, *response);
    const std::string next = nextAction(*response);
    // A failed write ends here, so the advice is not printed after a body that did not get out.
    if (auto st = output::writeHuman(ctx, *response); !st) return st;
    return output::writeText(*ctx.out, "\nNEXT ACTION: " + next + "\n", "standard output");
}

// For commands whose run function needs nothing but the Team. The builders below register no flag
// for `team` themselves.
struct TeamOptions {
    std::string team;
};

// `id` holds the flag form of the id. The same id may be given as the first argument instead, and
// idFromFlagOrArg settles which one is used.
struct ShowOptions {
    std::string team;
    std::string id;
};

// Shared by trial start, trial convert and subscription start. `accepted` is bound to
// --accept-terms in the first and to --accept-charge in the other two, so its meaning depends on
// the command.
struct ConsentOptions {
    std::string team;
    std::string consentVersion;
    std::string offerReference;
    bool accepted = false;
};

// `limit` is in the currency's minor unit. Its default of 0 doubles as "not given", since
// runSpendAllow refuses anything that is not positive.
struct SpendAllowOptions {
    std::string team;
    int64_t limit = 0;
    std::string offerReference;
    bool confirm = false;
};

struct ConfirmOptions {
    std::string team;
    bool confirm = false;
};

// `previewReference` ties the request to a preview the user has already fetched with the preview
// command.
struct DowngradeScheduleOptions {
    std::string team;
    std::string previewReference;
    bool confirm = false;
};

// Uses the raw getter, which returns the JSON instead of printing it, because the next action has
// to be worked out from the same answer that is shown.
Status runStatus(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    return writeBillingResponseWithNextAction(
        ctx, controlplane::httpGetPathWithOwnerRaw(ctx, "/api/billing/summary", opts.team), billingStatusNextAction);
}

// A POST although the user supplies no input: the request creates a portal URL, so the body is
// just an empty object.
Status runPortal(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    return output::writeHTTPJSON(
        ctx, controlplane::httpPostPathWithOwner(ctx, "/api/billing/portal", Json::object(), opts.team));
}

Status runPaymentList(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    return controlplane::httpGetPathWithOwnerColumns(ctx, "/api/billing/payments", opts.team, kPaymentColumns);
}

Status runPaymentShow(Context& ctx, const ShowOptions& opts, const cli::Args& args) {
    auto id = idFromFlagOrArg("billing-payment", opts.id, args, 0);
    if (!id) return id.error();
    // The id is user input placed in a path, so it is escaped to keep characters with a meaning in
    // URLs from changing the route.
    return controlplane::httpGetPathWithOwner(ctx, "/api/billing/payments/" + url::pathEscape(*id), opts.team);
}

Status runOperationList(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    return controlplane::httpGetPathWithOwnerColumns(ctx, "/api/billing/operations", opts.team, kOperationColumns);
}

Status runOperationShow(Context& ctx, const ShowOptions& opts, const cli::Args& args) {
    auto id = idFromFlagOrArg("commercial-operation", opts.id, args, 0);
    if (!id) return id.error();
    // The lambda below captures this local by reference, which works because it is called before
    // writeBillingResponseWithNextAction returns. The advice thus names the id that was asked for,
    // not one read from the response.
    const std::string operationID = *id;
    return writeBillingResponseWithNextAction(
        ctx,
        controlplane::httpGetPathWithOwnerRaw(ctx, "/api/billing/operations/" + url::pathEscape(operationID),
                                              opts.team),
        [&](const Json& operation) { return billingOperationNextAction(operation, operationID); });
}

// The consent flags are checked before anything is sent; the booleans sent are the consents
// just verified, so they are constants.
Status runTrialStart(Context& ctx, const ConsentOptions& opts, const cli::Args&) {
    // All three parts are needed: with --accept-terms and a consent version but an offer reference
    // of only spaces, the command stops here and sends nothing.
    if (!opts.accepted || blank(opts.consentVersion) || blank(opts.offerReference))
        return Error(
            "explicit consent is required; pass --accept-terms plus the current --consent-version and "
            "--offer-reference from 'zelk billing status'");
    Json body = {
        {"consent_version", opts.consentVersion}, {"consent_accepted", true}, {"offer_reference", opts.offerReference}};
    return output::writeHTTPJSON(
        ctx, controlplane::httpPostPathWithOwner(ctx, "/api/billing/trial/checkout", body, opts.team));
}

Status runTrialConvert(Context& ctx, const ConsentOptions& opts, const cli::Args&) {
    // The same three-part check as trial start, but here the accepted flag is --accept-charge, as
    // converting requests the first charge.
    if (!opts.accepted || blank(opts.consentVersion) || blank(opts.offerReference))
        return Error("explicit conversion consent and the current consent/offer references are required");
    // The consent travels as conversion_accepted, not as the consent_accepted used by the two
    // checkout commands. The keys are not interchangeable between these bodies.
    Json body = {{"consent_version", opts.consentVersion},
                 {"offer_reference", opts.offerReference},
                 {"conversion_accepted", true}};
    return output::writeHTTPJSON(
        ctx, controlplane::httpPostPathWithOwner(ctx, "/api/billing/trial/convert", body, opts.team));
}

Status runSubscriptionStart(Context& ctx, const ConsentOptions& opts, const cli::Args&) {
    // Checked apart from the trial consent because it covers an immediate charge. Agreeing to a
    // trial earlier does not carry over, as nothing is remembered between runs here.
    if (!opts.accepted || blank(opts.consentVersion) || blank(opts.offerReference))
        return Error(
            "explicit paid subscription consent is required; pass --accept-charge plus the current "
            "--consent-version and direct offer reference from 'zelk billing status'");
    Json body = {
        {"consent_version", opts.consentVersion}, {"offer_reference", opts.offerReference}, {"consent_accepted", true}};
    return output::writeHTTPJSON(
        ctx, controlplane::httpPostPathWithOwner(ctx, "/api/billing/subscription/checkout", body, opts.team));
}

Status runSpendAllow(Context& ctx, const SpendAllowOptions& opts, const cli::Args&) {
    // The limit test catches both a negative number and the flag's default of 0. With --confirm
    // and a reference, 500 passes and is sent unchanged as 500 minor units, while 0 is refused.
    if (!opts.confirm || opts.limit <= 0 || blank(opts.offerReference))
        return Error(
            "explicit confirmation, a positive --monthly-overage-limit-minor, and the current "
            "--offer-reference from billing status are required");
    // Goes to the same path as spend stop with a PUT, so the two commands set opposite values of
    // one setting. Allowing must also quote the offer whose price was confirmed.
    Json body = {{"on_demand_enabled", true},
                 {"monthly_overage_limit_minor", opts.limit},
                 {"offer_reference", opts.offerReference},
                 {"confirmed", true}};
    return output::writeHTTPJSON(
        ctx, controlplane::httpPutPathWithOwner(ctx, "/api/billing/spend-control", body, opts.team));
}

Status runSpendStop(Context& ctx, const ConfirmOptions& opts, const cli::Args&) {
    if (!opts.confirm) return Error("explicit confirmation is required");
    // Stopping sends the switch off and a limit of 0 together, so the request carries no leftover
    // allowance. No offer reference is needed, since nothing is being bought.
    Json body = {{"on_demand_enabled", false}, {"monthly_overage_limit_minor", 0}, {"confirmed", true}};
    return output::writeHTTPJSON(
        ctx, controlplane::httpPutPathWithOwner(ctx, "/api/billing/spend-control", body, opts.team));
}

// Makes no change itself; its answer is where the user gets the reference that
// runDowngradeSchedule demands, so preview comes before schedule.
Status runDowngradePreview(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    return controlplane::httpGetPathWithOwner(ctx, "/api/billing/downgrade-preview", opts.team);
}

Status runDowngradeSchedule(Context& ctx, const DowngradeScheduleOptions& opts, const cli::Args&) {
    // Without a reference the server could not be told which preview was confirmed, so --confirm
    // alone is not enough.
    if (!opts.confirm || blank(opts.previewReference))
        return Error(
            "explicit confirmation and the current --preview-reference from 'zelk billing downgrade "
            "preview' are required");
    Json body = {{"preview_reference", opts.previewReference}, {"confirmed", true}};
    // A downgrade is scheduled by creating the cancellation resource; runDowngradeReverse undoes
    // it by deleting that same path. A change of path has to be made in both.
    return output::writeHTTPJSON(
        ctx, controlplane::httpPostPathWithOwner(ctx, "/api/billing/cancellation", body, opts.team));
}

// Takes no --confirm, unlike schedule: it keeps the subscription as it is and accepts no new
// terms.
Status runDowngradeReverse(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    return output::writeHTTPJSON(ctx,
                                 controlplane::httpDeletePathWithOwner(ctx, "/api/billing/cancellation", opts.team));
}

// ---- constructors ----

std::unique_ptr<cli::Command> withAliases(std::unique_ptr<cli::Command> cmd, std::vector<std::string> aliases) {
    // Takes the command by value and hands it back, so a command can be built, given aliases and
    // added to its group in a single expression without a named variable.
    cmd->aliases = std::move(aliases);
    return cmd;
}

// Shared help texts, so that the same flag reads alike in the trial, subscription and spend
// commands that use them.
constexpr const char* kConsentVersionHelp = "current consent version returned by billing status";
constexpr const char* kOfferReferenceHelp = "opaque current offer reference returned by billing status";

std::unique_ptr<cli::Command> newPaymentCommand() {
    auto group = cli::newGroup("payment", "Inspect the normalized Team payment ledger");
    group->add(withAliases(
        newCommandForTeam("list", "List normalized Team payments", cli::noArgs(), runPaymentList).command, {"ls"}));
    // The flags below write into `opts` through its address when the command line is parsed, after
    // this function has returned. It must therefore refer to an object that outlives this call,
    // not to a local copy.
    auto [show, opts] = newCommandForTeam("show <payment-id>", "Show one normalized Team payment", cli::maximumNArgs(1),
                                          runPaymentShow);
    // Completion is tied to the kind of id: this command offers payment ids, and its counterpart
    // under operation offers commercial operation ids.
    completeIDArguments(*show, {IDList::BillingPayments});
    show->aliases = {"get"};
    show->flags().addString(&opts.id, "payment", 0, "", "billing payment id");
    // Ownership moves to the group and `show` is empty afterwards, so aliases, flags and
    // completion have to be set above this line.
    group->add(std::move(show));
    return group;
}

std::unique_ptr<cli::Command> newOperationCommand() {
    auto group = cli::newGroup("operation", "Track Checkout, payment, subscription, and ZELK reconciliation");
    group->add(withAliases(
        newCommandForTeam("list", "List durable commercial operations", cli::noArgs(), runOperationList).command,
        {"ls"}));
    // Accepts at most one argument and not exactly one, because the id may come from --operation
    // instead. A call with neither is left to idFromFlagOrArg in runOperationShow.
    auto [show, opts] = newCommandForTeam("show <operation-id>", "Show one durable commercial operation",
                                          cli::maximumNArgs(1), runOperationShow);
    completeIDArguments(*show, {IDList::CommercialOperations});
    show->aliases = {"get"};
    show->flags().addString(&opts.id, "operation", 0, "", "commercial operation id");
    group->add(std::move(show));
    return group;
}

// Both subcommands use ConsentOptions, yet each gets its own object from newCommandForTeam, so
// flags given to start do not show up in convert.
std::unique_ptr<cli::Command> newTrialCommand() {
    auto group = cli::newGroup("trial", "Manage the hosted Pro Trial");

    auto [startCmd, start] = newCommandForTeam("start", "Create a card-required 14-day Pro Trial Checkout Session",
                                               cli::noArgs(), runTrialStart);
    startCmd->longText =
        "Create a short-lived secure Checkout URL. The Trial starts only after Stripe verifies the payment method and "
        "ZELK reconciles the subscription; the redirect itself never grants access.";
    startCmd->flags().addString(&start.consentVersion, "consent-version", 0, "", kConsentVersionHelp);
    startCmd->flags().addString(&start.offerReference, "offer-reference", 0, "", kOfferReferenceHelp);
    // Defaults to false, so consent has to be typed on the command line; runTrialStart refuses to
    // go on without it.
    startCmd->flags().addBool(&start.accepted, "accept-terms", 0, false,
                              "confirm the displayed Trial, conversion, price, credit, and cancellation terms");
    group->add(std::move(startCmd));

    auto [convertCmd, convert] =
        newCommandForTeam("convert", "End Trial and request the first Pro charge", cli::noArgs(), runTrialConvert);
    convertCmd->longText =
        "Request early conversion. ZELK remains in Trial or payment-attention state until Stripe confirms payment "
        "and webhook reconciliation completes.";
    convertCmd->flags().addString(&convert.consentVersion, "consent-version", 0, "", kConsentVersionHelp);
    convertCmd->flags().addString(&convert.offerReference, "offer-reference", 0, "", kOfferReferenceHelp);
    // Named differently from the flag of start because it accepts a charge, not just terms, though
    // it fills the same `accepted` field.
    convertCmd->flags().addBool(&convert.accepted, "accept-charge", 0, false,
                                "confirm ending Trial and attempting the displayed first Pro charge");
    group->add(std::move(convertCmd));
    return group;
}

std::unique_ptr<cli::Command> newSubscriptionCommand() {
    auto group = cli::newGroup("subscription", "Start direct paid Pro without Trial", {"sub"});
    auto [start, opts] = newCommandForTeam("start", "Create an immediate paid Pro Checkout Session", cli::noArgs(),
                                           runSubscriptionStart);
    start->aliases = {"new"};
    start->longText =
        "Skip Trial and create a short-lived secure paid Checkout URL. Pro activates only after Stripe confirms the "
        "first payment and ZELK reconciles the subscription.";
    start->flags().addString(&opts.consentVersion, "consent-version", 0, "", kConsentVersionHelp);
    // Has its own help text in place of kOfferReferenceHelp, to point the user at the direct
    // offer's reference and not the trial's.
    start->flags().addString(&opts.offerReference, "offer-reference", 0, "",
                             "opaque direct offer reference returned by billing status");
    start->flags().addBool(&opts.accepted, "accept-charge", 0, false,
                           "confirm the displayed immediate charge and recurring Pro terms");
    group->add(std::move(start));
    return group;
}

std::unique_ptr<cli::Command> newSpendCommand() {
    auto group = cli::newGroup("spend", "Control bounded Pro on-demand usage");
    auto [allowCmd, allow] = newCommandForTeam("allow", "Allow on-demand Gateway usage within a hard monthly limit",
                                               cli::noArgs(), runSpendAllow);
    // The default of 0 makes this flag required in effect, since runSpendAllow rejects it. The
    // number is sent without conversion, so 500 stays 500.
    allowCmd->flags().addInt64(&allow.limit, "monthly-overage-limit-minor", 0, 0,
                               "hard monthly overage limit in the offer currency's minor unit (for example 500 = USD "
                               "5.00)");
    allowCmd->flags().addString(&allow.offerReference, "offer-reference", 0, "", kOfferReferenceHelp);
    allowCmd->flags().addBool(&allow.confirm, "confirm", 0, false,
                              "confirm the displayed unit price and hard monthly limit");
    group->add(std::move(allowCmd));

    // Bound to ConfirmOptions, which has no limit or reference: stopping needs nothing but the
    // confirmation.
    auto [stopCmd, stop] =
        newCommandForTeam("stop", "Stop at the included monthly Gateway allowance", cli::noArgs(), runSpendStop);
    stopCmd->flags().addBool(&stop.confirm, "confirm", 0, false, "confirm the hard stop at the included allowance");
    group->add(std::move(stopCmd));
    return group;
}

std::unique_ptr<cli::Command> newDowngradeCommand() {
    auto group = cli::newGroup("downgrade", "Preview and manage a subscription downgrade");
    group->add(
        newCommandForTeam("preview", "Show the exact period-end downgrade impact", cli::noArgs(), runDowngradePreview)
            .command);
    // Both flags are optional to the parser and required by runDowngradeSchedule, which lets one
    // message explain them together.
    auto [schedule, opts] =
        newCommandForTeam("schedule", "Schedule subscription cancellation at the displayed period end", cli::noArgs(),
                          runDowngradeSchedule);
    schedule->flags().addString(&opts.previewReference, "preview-reference", 0, "",
                                "opaque reference returned by billing downgrade preview");
    schedule->flags().addBool(&opts.confirm, "confirm", 0, false,
                              "confirm the displayed member, resource, Policy, usage, and retention impact");
    group->add(std::move(schedule));
    group->add(newCommandForTeam("reverse", "Keep the subscription before its scheduled end", cli::noArgs(),
                                 runDowngradeReverse)
                   .command);
    return group;
}

}  // namespace

// The tests run from the most urgent to the most general and the first match wins. A summary with
// access_state "payment_attention" and a subscription that is "active" gives the payment portal
// advice, because access is tested before the subscription. Reordering the tests changes what
// users are told.
std::string billingStatusNextAction(const Json& summary) {
    if (boolMemberIs(summary, "available", false)) return "hosted billing is unavailable; contact the ZELK operator";
    const std::string accessState = trimmedStringMember(summary, "access_state");
    if (accessState == "payment_attention") return kPaymentPortalNext;
    if (accessState == "subscription_required")
        return "run 'zelk billing subscription start --help' to restore paid Pro";
    // A summary without a subscription, or with null in its place, skips this block. So does the
    // advice for a status not listed here, such as "canceled", which falls through to the plan
    // test.
    if (auto sub = summary.find("subscription"); sub != summary.end() && sub->is_object()) {
        const std::string status = trimmedStringMember(*sub, "status");
        if (status == "active") return "run 'zelk usage gateway-requests' to review the current allowance";
        if (status == "paused" || status == "past_due" || status == "incomplete") return kPaymentPortalNext;
        if (status == "trialing") return "continue Trial, or run 'zelk billing trial convert --help' to pay now";
    }
    // Past this line the plan is "free", so the trial and subscription offers below are not shown
    // to a Team on another plan.
    if (trimmedStringMember(summary, "plan") != "free") return kOperationListNext;
    if (boolMemberIs(summary, "can_start_trial", true))
        return "run 'zelk billing trial start --help' or 'zelk billing subscription start --help'";
    return "run 'zelk billing subscription start --help' to subscribe without Trial";
}

// An explicit recovery_action beats the presentation_state. With "contact_support" and
// "processing" together the answer is to contact support, not to look again.
std::string billingOperationNextAction(const Json& operation, std::string_view operationID) {
    // A string_view cannot be joined to text with + here, so the id is copied into a string once
    // for both sentences.
    const std::string id(operationID);
    const std::string showAgain = "run 'zelk billing operation show " + id + "' again";
    const std::string support = "contact support with operation " + id;
    const std::string recovery = trimmedStringMember(operation, "recovery_action");
    if (recovery == "refresh") return showAgain;
    if (recovery == "view_team") return "run 'zelk team status' to inspect the committed Team";
    if (recovery == "contact_support") return support;
    if (recovery == "continue_checkout") return "resume secure Checkout from the Web Console";
    if (recovery == "update_payment_method") return kPaymentPortalNext;
    const std::string state = trimmedStringMember(operation, "presentation_state");
    // These states may still change by themselves, so the advice is to repeat the same query.
    if (state == "delayed" || state == "processing") return showAgain;
    if (state == "completed") return "run 'zelk team status' to inspect the resulting Team state";
    if (state == "needs_attention" || state == "payment_received_manual_review") return support;
    // Reached when neither member holds a value known above, so a value added by the server later
    // still yields usable advice.
    return kOperationListNext;
}

std::unique_ptr<cli::Command> newBillingCommand() {
    auto group = cli::newGroup("billing", "Inspect and manage hosted Team billing");
    // The subcommands are built inside the callback. It captures nothing, so it does not depend on
    // locals of this function and can run after it has returned.
    group->addChildrenLater([](cli::Command& parent) {
        parent.add(newCommandForTeam("status", "Show the selected Team's safe billing and subscription state",
                                     cli::noArgs(), runStatus)
                       .command);
        parent.add(
            newCommandForTeam("portal", "Create a short-lived hosted billing portal URL", cli::noArgs(), runPortal)
                .command);
        parent.add(newPaymentCommand());
        parent.add(newOperationCommand());
        parent.add(newTrialCommand());
        parent.add(newSubscriptionCommand());
        parent.add(newSpendCommand());
        parent.add(newDowngradeCommand());
    });
    return group;
}

}  // namespace zelk::commands
