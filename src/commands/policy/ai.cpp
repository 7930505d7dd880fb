// `zelk policy ai`: optional, server-mediated authoring suggestions. The suggestions are
// advisory; nothing here changes a Working Draft.
#include "commands/policy/families.h"
#include "commands/shared/ids.h"
#include "commands/shared/input.h"
#include "controlplane/routines.h"
#include "json/members.h"
#include "output/write.h"
#include "policyai/action.h"
#include "util/files.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {

namespace {

// The names are spelled out here, apart from the test in policyai::valid, so a change to the
// accepted actions touches both places.
constexpr const char* kActionMessage = "action must be one of: generate, fix_diagnostic";

struct AIOptions {
    std::string policy;
    std::string team;
    std::string action;
    std::string goal;
    std::string adapterScope;
    std::string policyType;
    std::string source;
    std::string diagnostics;
    std::string diagnosticsJSON;
    std::string requestID;
    // Tells a flag passed with an empty value from one left out, which the strings alone cannot.
    cli::FlagsGiven given;
};

Status runCapabilities(Context& ctx, const AIOptions& opts, const cli::Args& args) {
    auto id = idFromFlagOrArg("policy", opts.policy, args, 0);
    if (!id) return id.error();
    return controlplane::httpGetPathWithOwner(ctx, policyPath(*id) + "/ai/capabilities", opts.team);
}

// Checks the input and reads the files first and sends the request last, so a bad action, an
// unreadable source or malformed diagnostics cost no suggestion request. Optional members are
// added to the body only when given.
Status runSuggest(Context& ctx, const AIOptions& opts, const cli::Args& args) {
    auto id = idFromFlagOrArg("policy", opts.policy, args, 0);
    if (!id) return id.error();
    // Blanks around the action are dropped before the test, and the trimmed form is what goes into
    // the body.
    const std::string action = text::trim(opts.action);
    if (!policyai::valid(action)) return Error(kActionMessage);
    // The goal is sent even when empty, unlike the optional members below.
    Json body{{"action", action}, {"goal", opts.goal}};
    if (opts.given.has("policy-type")) {
        // The comparison is exact: --policy-type with an empty value is refused, while leaving the
        // flag out omits policy_type.
        if (opts.policyType != "scripted" && opts.policyType != "structured") {
            return Error("policy type must be scripted or structured");
        }
        body["policy_type"] = opts.policyType;
    }
    // An empty scope is meaningful (any adapter), so only an absent flag leaves it out.
    if (opts.given.has("adapter-scope")) body["adapter_scope"] = opts.adapterScope;
    // A blank path sends no source; otherwise the content of the file goes into the body, not its
    // path.
    if (!text::trim(opts.source).empty()) {
        auto source = util::readWholeFile(ctx.workingDir, opts.source);
        if (!source) return source.error().wrap("read Policy source");
        body["source"] = *source;
    }
    if (!opts.diagnostics.empty() || !opts.diagnosticsJSON.empty()) {
        // Inline JSON comes before the file name in this call; both are strings, so swapping them
        // would still compile.
        auto text = readJSONArgOrFile(ctx, opts.diagnosticsJSON, opts.diagnostics, "diagnostics");
        if (!text) return text.error();
        auto diagnostics = parseJSON(*text);
        if (!diagnostics) return diagnostics.error().wrap("diagnostics input must be a JSON array");
        // Valid JSON of another type stops here: {} parses but is not an array.
        if (!diagnostics->is_array()) {
            return Error("diagnostics input must be a JSON array: cannot use " +
                         std::string(jsonTypeWord(*diagnostics)) + " as an array");
        }
        body["diagnostics"] = *diagnostics;
    }
    return output::writeHTTPJSON(
        ctx, controlplane::httpPostPathWithOwner(ctx, policyPath(*id) + "/ai/suggestions", body, opts.team));
}

// Reports that a suggestion was applied. The body holds the action alone, and the request id in
// the path says which suggestion is meant; the Working Draft itself is not part of this request.
Status runAccept(Context& ctx, const AIOptions& opts, const cli::Args& args) {
    auto id = idFromFlagOrArg("policy", opts.policy, args, 0);
    if (!id) return id.error();
    auto requestID = requiredID("request-id", opts.requestID);
    if (!requestID) return requestID.error();
    const std::string action = text::trim(opts.action);
    if (!policyai::valid(action)) return Error(kActionMessage);
    // The request id is escaped so that it stays one segment between suggestions and accept.
    const std::string path = policyPath(*id) + "/ai/suggestions/" + url::pathEscape(*requestID) + "/accept";
    return output::writeHTTPJSON(ctx,
                                 controlplane::httpPostPathWithOwner(ctx, path, Json{{"action", action}}, opts.team));
}

constexpr const char* kSuggestLong =
    "Ask the configured server-side script helper to write a short Policy script or fix compiler diagnostics. The "
    "response is advisory and must be applied separately.";

}  // namespace

std::unique_ptr<cli::Command> newPolicyAICommand() {
    auto group = cli::newGroup("ai", "Request optional, server-mediated Policy authoring suggestions");

    // No further flags are added to this command here, so only the command is taken from the
    // returned value.
    group->add(newPolicyIDCommand("capabilities <policy_id>",
                                  "Show whether Policy AI is configured and which actions are available",
                                  runCapabilities)
                   .command);

    // The flags below store pointers into o, so those options must outlive this function and the
    // move of suggest into the group.
    auto [suggest, o] = newPolicyIDCommand(
        "suggest <policy_id>", "Request a suggestion without changing the Policy Working Draft", runSuggest);
    suggest->longText = kSuggestLong;
    auto& f = suggest->flags();
    f.addString(&o.action, "action", 0, "", "suggestion action");
    f.addString(&o.goal, "goal", 0, "", "authoring goal; do not include credentials");
    f.addString(&o.adapterScope, "adapter-scope", 0, "",
                "adapter context for an unsaved Working Draft; pass an empty value for Any adapter");
    f.addString(&o.policyType, "policy-type", 0, "",
                "authoring type for an unsaved Working Draft: scripted or structured");
    f.addString(&o.source, "source", 0, "", "Policy TypeScript or Structured JSON source file to submit explicitly");
    f.addString(&o.diagnostics, "diagnostics", 0, "", "compiler diagnostics JSON array file");
    f.addString(&o.diagnosticsJSON, "diagnostics-json", 0, "", "compiler diagnostics JSON array");
    group->add(std::move(suggest));

    auto [accept, a] = newPolicyIDCommand("accept <policy_id>",
                                          "Record that an operator explicitly applied an AI suggestion", runAccept);
    // The flag is registered with an empty default; requiredID in runAccept is what insists on a
    // value.
    accept->flags().addString(&a.requestID, "request-id", 0, "", "AI suggestion request id");
    accept->flags().addString(&a.action, "action", 0, "", "applied suggestion action");
    group->add(std::move(accept));
    return group;
}

}  // namespace zelk::commands
