// Policy bindings: an existing Policy attached to a Client Binding or an API Instance with an
// execution order. One family of four commands, built once per kind of target.
#include "commands/policy/families.h"
#include "commands/shared/id_completion.h"
#include "commands/shared/ids.h"
#include "controlplane/routines.h"
#include "output/write.h"
#include "util/url.h"

namespace zelk::commands {

namespace {

const std::vector<std::string> kBindingColumns = {"id", "policy_id", "layer", "execution_order", "mandatory", "status"};
constexpr const char* kReadinessDeprecation = "tests are optional; this flag has no effect";

// What differs between the two kinds of target; the commands themselves are shared. BindingOptions
// keeps a pointer to one of these, so an instance must outlive its commands, as the two constants
// below do.
struct PolicyBindingTarget {
    const char* groupShort;
    const char* groupLong;
    const char* flag;  // also the id kind
    const char* flagHelp;
    const char* pathPrefix;
    const char* idPlaceholder;
    IDList targets;   // completes the target's id
    IDList bindings;  // completes the id of a binding on the target
};

const PolicyBindingTarget kClientBindingTarget{
    "Manage Policies bound to a Client Binding",
    "Manage ordered Policies on a Client Binding. Client Binding Policies run before API Instance Policies for "
    "proxied requests.",
    "binding",
    "client binding id",
    "/api/client-bindings/",
    "<client_binding_id>",
    IDList::ClientBindings,
    IDList::ClientBindingPolicyBindings,
};

const PolicyBindingTarget kAPIInstanceTarget{
    "Manage Policies bound to an API Instance",
    "Manage ordered Policies on an API Instance. API Instance Policies run after Client Binding Policies and can "
    "further allow, deny, patch, or skip later optional Policies.",
    "api-instance",
    "api instance id",
    "/api/api-instances/",
    "<api_instance_id>",
    IDList::APIInstances,
    IDList::APIInstancePolicyBindings,
};

struct BindingOptions {
    const PolicyBindingTarget* target = nullptr;
    std::string targetID;
    std::string team;
    std::string policyBinding;
    std::string policy;
    // Matches the default given to the --order flag in newBindingCommand; change both together.
    int64_t order = 100;
    bool optional = false;
    std::string status;
    bool readinessOverride = false;
    std::string readinessOverrideReason;
};

// Returns a fixed text for four readiness values and null for anything else, including a missing
// or non-string member. The texts are string literals, so the pointer stays valid after the call.
const char* readinessNote(const Json& response) {
    static const std::vector<std::pair<const char*, const char*>> notes = {
        {"not_run", "This revision has not been tested."},
        {"failed", "The latest test for this revision failed."},
        {"stale", "Test results apply to an older revision."},
        {"unavailable", "Test evidence is unavailable."},
    };
    if (!response.is_object()) return nullptr;
    auto it = response.find("test_readiness");
    if (it == response.end() || !it->is_string()) return nullptr;
    for (const auto& [value, note] : notes) {
        if (*it == value) return note;
    }
    return nullptr;
}

// The target path with its id read and checked.
Result<std::string> targetPath(const BindingOptions& opts, const cli::Args& args) {
    // The flag name of the target doubles as the id kind, and the first positional argument is the
    // other source of the id.
    auto id = idFromFlagOrArg(opts.target->flag, opts.targetID, args, 0);
    if (!id) return id.error();
    // For a Client Binding cb1 this gives /api/client-bindings/cb1/policy-bindings, to which
    // bindingPath appends the id of one binding.
    return opts.target->pathPrefix + url::pathEscape(*id) + "/policy-bindings";
}

// Every key is always sent: an update replaces the whole binding.
Json bindingBody(const BindingOptions& opts, const std::string& policyID) {
    // An update that leaves out --order, --optional and --status therefore sends 100, mandatory
    // true and active, whatever the binding held before. The --optional flag is inverted because
    // the member sent is mandatory.
    return Json{{"policy_id", policyID},
                {"execution_order", opts.order},
                {"mandatory", !opts.optional},
                {"status", opts.status}};
}

Status runList(Context& ctx, const BindingOptions& opts, const cli::Args& args) {
    auto path = targetPath(opts, args);
    if (!path) return path.error();
    // A list bypasses writePolicyBindingResult, whose note and added id concern a single binding.
    return controlplane::httpGetPathWithOwnerColumns(ctx, *path, opts.team, kBindingColumns);
}

Status runAdd(Context& ctx, const BindingOptions& opts, const cli::Args& args) {
    auto path = targetPath(opts, args);
    if (!path) return path.error();
    // The policy has no positional form; it comes from --policy alone.
    auto policyID = requiredID("policy", opts.policy);
    if (!policyID) return policyID.error();
    return writePolicyBindingResult(
        ctx, controlplane::httpPostPathWithOwner(ctx, *path, bindingBody(opts, *policyID), opts.team));
}

Result<std::string> bindingPath(const BindingOptions& opts, const cli::Args& args) {
    auto path = targetPath(opts, args);
    if (!path) return path.error();
    // The index stays 1 even when the target id came from its flag: this id is looked for in the
    // second positional argument.
    auto bindingID = idFromFlagOrArg("policy-binding", opts.policyBinding, args, 1);
    if (!bindingID) return bindingID.error();
    return *path + "/" + url::pathEscape(*bindingID);
}

// Needs --policy even to change only the order, because the body carries policy_id each time.
Status runUpdate(Context& ctx, const BindingOptions& opts, const cli::Args& args) {
    auto path = bindingPath(opts, args);
    if (!path) return path.error();
    auto policyID = requiredID("policy", opts.policy);
    if (!policyID) return policyID.error();
    return writePolicyBindingResult(
        ctx, controlplane::httpPatchPathWithOwner(ctx, *path, bindingBody(opts, *policyID), opts.team));
}

Status runDelete(Context& ctx, const BindingOptions& opts, const cli::Args& args) {
    auto path = bindingPath(opts, args);
    if (!path) return path.error();
    // If the answer to a delete is not an object, the writer prints an empty one.
    return writePolicyBindingResult(ctx, controlplane::httpDeletePathWithOwner(ctx, *path, opts.team));
}

// Builds one of the four commands. withBindingID adds --policy-binding and its completion,
// withBody adds the flags that bindingBody reads, and overrideHelp is used only with a body.
// maxArgs must fit the ids that run reads: 1 for the target, 2 when a binding is named too.
std::unique_ptr<cli::Command> newBindingCommand(const PolicyBindingTarget& target, std::string use,
                                                std::string shortText, int maxArgs,
                                                Status (*run)(Context&, const BindingOptions&, const cli::Args&),
                                                bool withBindingID, bool withBody, const char* overrideHelp) {
    auto cmd = cli::newCommand(std::move(use), std::move(shortText), cli::maximumNArgs(maxArgs));
    // Must stay a reference: the flags store pointers to these members, and a local copy would be
    // gone once the function returns.
    auto& opts = cli::bindOptions(*cmd, run);
    opts.target = &target;
    if (withBindingID) {
        // The order follows the positions that run reads: target at index 0, binding at index 1.
        completeIDArguments(*cmd, {target.targets, target.bindings});
    } else {
        completeIDArguments(*cmd, {target.targets});
    }
    auto& flags = cmd->flags();
    addOwnerFlag(*cmd, &opts.team);
    flags.addString(&opts.targetID, target.flag, 0, "", target.flagHelp);
    if (withBindingID) flags.addString(&opts.policyBinding, "policy-binding", 0, "", "policy binding id");
    if (withBody) {
        flags.addString(&opts.policy, "policy", 0, "", "policy id");
        flags.addInt64(&opts.order, "order", 0, 100, "policy binding execution order");
        flags.addBool(&opts.optional, "optional", 0, false, "allow earlier policies to skip this binding");
        flags.addString(&opts.status, "status", 0, "active", "policy binding status");
        // Both readiness flags still parse and store a value, but bindingBody sends neither.
        flags.addBool(&opts.readinessOverride, "readiness-override", 0, false, overrideHelp).deprecated =
            kReadinessDeprecation;
        flags
            .addString(&opts.readinessOverrideReason, "readiness-override-reason", 0, "",
                       "required audit reason when --readiness-override is set")
            .deprecated = kReadinessDeprecation;
    }
    return cmd;
}

// Makes the same four commands for either target, with the path, ids and group help taken from it.
std::unique_ptr<cli::Command> newPolicyBindingGroup(const PolicyBindingTarget& target) {
    auto group = cli::newGroup("policy", target.groupShort);
    group->longText = target.groupLong;
    const std::string id = target.idPlaceholder;

    auto list = newBindingCommand(target, "list " + id, "List Policy bindings", 1, runList, false, false, "");
    list->aliases = {"ls"};
    group->add(std::move(list));

    auto add = newBindingCommand(target, "add " + id, "Add a Policy binding", 1, runAdd, false, true,
                                 "attach even though the current published test suite has not passed");
    add->aliases = {"create", "new"};
    add->longText =
        "Bind an existing Policy to this target with an execution order. Same-layer Policies run in ascending order; "
        "optional bindings may be skipped by earlier Policies.";
    group->add(std::move(add));

    auto update = newBindingCommand(target, "update " + id + " <policy_binding_id>", "Update a Policy binding", 2,
                                    runUpdate, true, true,
                                    "keep the binding active even though the current published test suite has not "
                                    "passed");
    update->aliases = {"edit"};
    group->add(std::move(update));

    // Takes two ids but no body, hence the empty override help.
    auto remove = newBindingCommand(target, "delete " + id + " <policy_binding_id>", "Delete a Policy binding", 2,
                                    runDelete, true, false, "");
    remove->aliases = {"rm"};
    group->add(std::move(remove));
    return group;
}

}  // namespace

Status writePolicyBindingResult(const Context& ctx, const Result<Json>& response) {
    // The note goes to the error stream, so it does not mix with the document, and is left out for
    // quiet or JSON output. A failed response gets no note, as its text says the binding was
    // saved.
    if (response && !ctx.flags.quiet && !output::cliOutputJSON(ctx)) {
        if (const char* note = readinessNote(*response)) {
            *ctx.err << "Note: " << note << " The binding was saved. Testing is optional.\n";
        }
    }
    if (!response) return response.error();
    // A body that is not an object, such as null or an array, becomes {}, so the member lookups
    // below have an object to work on.
    Json result = response->is_object() ? *response : Json::object();
    // {"id":"pb1"} is printed with policy_binding_id pb1 added and id kept; a policy_binding_id
    // already present is left alone.
    if (!result.contains("policy_binding_id") && result.contains("id")) result["policy_binding_id"] = result["id"];
    return output::writeJSON(ctx, result);
}

std::unique_ptr<cli::Command> newClientBindingPolicyCommand() { return newPolicyBindingGroup(kClientBindingTarget); }

// Differs from the Client Binding group only in the target constant it passes.
std::unique_ptr<cli::Command> newAPIInstancePolicyCommand() { return newPolicyBindingGroup(kAPIInstanceTarget); }

}  // namespace zelk::commands
