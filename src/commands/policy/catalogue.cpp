// The Policy catalogue: Policy identities and their lifecycle, the published fixture suite,
// attachments, built-in starter examples and the conformance suites.
#include "commands/policy/families.h"
#include "commands/shared/ids.h"
#include "controlplane/routines.h"
#include "json/members.h"
#include "output/document.h"
#include "output/style.h"
#include "output/table.h"
#include "output/write.h"
#include "util/text.h"

namespace zelk::commands {

namespace {

const std::vector<std::string> kPolicyListColumns = {"id",       "name",      "status", "default_action",
                                                     "revision", "updated_at"};
// These names are the keys that exampleRow() builds, so a key renamed there must change here too
// or its column loses its values.
const std::vector<std::string> kExampleColumns = {"id", "name", "type", "adapter_scope", "difficulty", "fixture_count"};

// The member when it is an object, else an empty object.
Json objectMember(const Json& object, std::string_view key) {
    const Json* v = findMember(object, key);
    return v && v->is_object() ? *v : Json::object();
}

// A missing member becomes an empty string, so the conformance table shows an empty cell and its
// title can test for an absent adapter with empty().
std::string human(const Json* value) { return value ? output::humanValue(*value) : std::string(); }

// Shared by the commands here that act on one existing Policy. `policy` is the flag form of the
// id, which may instead come as the first positional argument, and policyID() settles which one is
// used. `team` goes unchanged to the request helpers as the owner.
struct PolicyIDOptions {
    std::string policy;
    std::string team;
};

// Callers resolve the id before they build a path and return its error at once, so an unusable id
// ends the command before any request is made.
Result<std::string> policyID(const PolicyIDOptions& opts, const cli::Args& args) {
    return idFromFlagOrArg("policy", opts.policy, args, 0);
}

// ---- create, list, show ----

struct CreateOptions {
    std::string team;
    std::string name;
    std::string description;
    std::string type;
    std::string adapterScope;
};

// Posts the four fields, then makes sure the answer has a `policy_id` member, because the
// follow-up commands are built from the member of that name. A failed request skips the adjustment
// and goes to the writer as it is.
Status runCreate(Context& ctx, const CreateOptions& opts, const cli::Args&) {
    // The service checks every field; the client sends them exactly as given.
    const Json body{{"name", opts.name},
                    {"description", opts.description},
                    {"type", opts.type},
                    {"adapter_scope", opts.adapterScope}};
    auto response = controlplane::httpPostPathWithOwner(ctx, "/api/policies", body, opts.team);
    // An answer of {"id": "pol_1"} gains "policy_id": "pol_1" and keeps its own `id`. A
    // `policy_id` that the service sent itself is left alone.
    if (response && response->is_object() && !response->contains("policy_id") && response->contains("id")) {
        (*response)["policy_id"] = (*response)["id"];
    }
    // The suggested save uses draft revision 0 because a Policy that was just created has no
    // Working Draft yet, and 0 is the value that creates one.
    return output::writeHTTPJSONWithNext(ctx, response, "policy_id", [](const std::string& id) {
        return std::vector<std::string>{
            "zelk policy draft save " + id + " --content <draft.json> --expected-draft-revision 0",
            "zelk policy draft save --help"};
    });
}

struct ListOptions {
    std::string team;
};

Status runList(Context& ctx, const ListOptions& opts, const cli::Args&) {
    return controlplane::httpGetPathWithOwnerColumns(ctx, "/api/policies", opts.team, kPolicyListColumns);
}

Status runShow(Context& ctx, const PolicyIDOptions& opts, const cli::Args& args) {
    auto id = policyID(opts, args);
    if (!id) return id.error();
    return controlplane::httpGetPathWithOwner(ctx, policyPath(*id), opts.team);
}

// ---- lifecycle and the published fixture suite ----

Status postEmpty(Context& ctx, const PolicyIDOptions& opts, const cli::Args& args, std::string_view suffix) {
    // Common body of enable, disable and test-suite: it resolves the id, posts an empty JSON
    // object to the Policy path plus `suffix`, and writes the answer. `suffix` must bring its own
    // leading slash, since it is appended directly, so "/enable" gives the Policy path followed by
    // /enable.
    auto id = policyID(opts, args);
    if (!id) return id.error();
    return output::writeHTTPJSON(ctx, controlplane::httpPostPathWithOwner(ctx, policyPath(*id) + std::string(suffix),
                                                                          Json::object(), opts.team));
}

Status runEnable(Context& ctx, const PolicyIDOptions& opts, const cli::Args& args) {
    return postEmpty(ctx, opts, args, "/enable");
}

Status runDisable(Context& ctx, const PolicyIDOptions& opts, const cli::Args& args) {
    return postEmpty(ctx, opts, args, "/disable");
}

Status runTestSuite(Context& ctx, const PolicyIDOptions& opts, const cli::Args& args) {
    return postEmpty(ctx, opts, args, "/test-suite");
}

// The request addresses the Policy path itself, so there is neither a suffix nor a body and
// postEmpty() does not fit.
Status runDelete(Context& ctx, const PolicyIDOptions& opts, const cli::Args& args) {
    auto id = policyID(opts, args);
    if (!id) return id.error();
    return output::writeHTTPJSON(ctx, controlplane::httpDeletePathWithOwner(ctx, policyPath(*id), opts.team));
}

Status runAttachmentList(Context& ctx, const PolicyIDOptions& opts, const cli::Args& args) {
    auto id = policyID(opts, args);
    if (!id) return id.error();
    return controlplane::httpGetPathWithOwner(ctx, policyPath(*id) + "/attachments", opts.team);
}

// ---- examples ----

Json exampleRow(const Json& item) {
    // Flattens one starter into a table row. The name and difficulty come from `metadata`, the
    // type and adapter scope from `config`, and the id from the top level. objectMember() turns a
    // missing or wrongly typed section into an empty object, so the lookups below need no checks
    // of their own.
    const Json metadata = objectMember(item, "metadata");
    const Json config = objectMember(item, "config");
    const Json* fixtures = findMember(item, "fixtures");
    // An absent member becomes null instead of being left out, so the rows all have the same keys.
    auto field = [](const Json& object, const char* key) {
        const Json* v = findMember(object, key);
        return v ? *v : Json(nullptr);
    };
    // Only an array is counted: three Fixtures give 3, while a missing or non-array `fixtures`
    // member gives 0.
    return Json{{"id", field(item, "id")},
                {"name", field(metadata, "name")},
                {"difficulty", field(metadata, "difficulty")},
                {"type", field(config, "type")},
                {"adapter_scope", field(config, "adapter_scope")},
                {"fixture_count", fixtures && fixtures->is_array() ? fixtures->size() : 0}};
}

// Fetches the whole catalogue and splits by output mode. Quiet and JSON output get the service's
// answer untouched, with definitions, source and Fixtures. Human output gets the short rows from
// exampleRow() followed by suggested commands, which must stay out of the JSON branch so that its
// output remains one parseable document.
Status runExampleList(Context& ctx, const cli::NoOptions&, const cli::Args&) {
    auto response = controlplane::httpGetPathWithOwnerRaw(ctx, "/api/policy-examples", "");
    if (!response) return response.error();
    if (ctx.flags.quiet || output::cliOutputJSON(ctx)) return output::writeJSON(ctx, *response);
    Json rows = Json::array();
    if (const Json* items = findMember(*response, "items"); items && items->is_array()) {
        // A non-object entry is replaced by an empty object and yields a row of nulls with a
        // fixture count of 0, so the table keeps one row per entry.
        for (const auto& item : *items) rows.push_back(exampleRow(item.is_object() ? item : Json::object()));
    }
    // Checked before the first human text is written, so a rejected output setting leaves no
    // partial table behind.
    if (auto st = output::validateCLIOutput(ctx); !st) return st;
    if (auto st = output::writeHumanItemsWithColumns(ctx, rows, kExampleColumns); !st) return st;
    return output::writeNextCommands(
        ctx, {"zelk policy example show <example-id> --output json", "zelk policy draft save --help"});
}

// Requests the same list as `example list` and picks the entry on the client. The matching item is
// written as JSON in full, whatever the output mode test in runExampleList() would have chosen.
// Reading args[0] relies on the command being declared with exactArgs(1).
Status runExampleShow(Context& ctx, const cli::NoOptions&, const cli::Args& args) {
    auto response = controlplane::httpGetPathWithOwnerRaw(ctx, "/api/policy-examples", "");
    if (!response) return response.error();
    const std::string wanted = text::trim(args[0]);
    // A blank argument skips the search and ends in the not-found error, as does an answer without
    // an `items` array.
    if (const Json* items = findMember(*response, "items"); items && items->is_array() && !wanted.empty()) {
        for (const auto& item : *items) {
            // An item without an id of its own never matches, whatever the argument.
            const Json* id = findMember(item, "id");
            if (!id || id->is_null()) continue;
            // The id is compared in its printed form, the same form a user copies from the list.
            // The match is exact and case-sensitive, and the first match wins.
            const std::string text = output::humanValue(*id);
            if (!text.empty() && text == wanted) return output::writeJSON(ctx, item);
        }
    }
    // Quotes the argument as typed, not the trimmed form, so stray spaces are visible in the
    // message.
    return Error("Policy example " + text::quote(args[0]) + " was not found; run `zelk policy example list`");
}

// ---- conformance ----

struct ConformanceOptions {
    std::string suite;
    std::string adapter;
};

}  // namespace

// Writes the outcome of a conformance run. It takes the whole Result so that a failed request
// passes straight through as the returned error with nothing written. It has external linkage,
// unlike the helpers around it, which is why the unnamed namespace is closed before it and opened
// again after it.
Status writePolicyConformance(const Context& ctx, const Result<Json>& result) {
    if (!result) return result.error();
    const Json& r = *result;
    if (ctx.flags.quiet || output::cliOutputJSON(ctx)) return output::writeJSON(ctx, r);
    if (auto st = output::validateCLIOutput(ctx); !st) return st;
    std::ostream& w = *ctx.out;
    std::string title = "Policy conformance: " + text::toUpper(human(findMember(r, "suite")));
    // The adapter is added only when the answer names one, so a core run can read "Policy
    // conformance: CORE" with no trailing slash.
    if (const std::string adapter = human(findMember(r, "adapter_id")); !adapter.empty()) title += " / " + adapter;
    w << output::render(ctx, output::titleStyle, title) << "\n";

    const Json* passed = findMember(r, "passed");
    // Only a JSON true counts as passed. A missing member, a string or a number reads as failed,
    // and the cases below follow the same rule.
    const bool allPassed = passed && passed->is_boolean() && passed->get<bool>();
    size_t total = 0;
    size_t passedCount = 0;
    output::HumanTable table;
    table.headers = {"status", "case", "helper", "reason"};
    if (const Json* results = findMember(r, "results"); results && results->is_array()) {
        // The total covers every entry in the array, including non-objects that the loop skips.
        // With three entries, one of them not an object and one of the others passing, the line
        // reads 1/3 and the table has two rows.
        total = results->size();
        for (const auto& item : *results) {
            if (!item.is_object()) continue;
            const Json* p = findMember(item, "passed");
            const bool ok = p && p->is_boolean() && p->get<bool>();
            if (ok) ++passedCount;
            table.rows.push_back({ok ? "PASS" : "FAIL", human(findMember(item, "case_id")),
                                  human(findMember(item, "helper")), human(findMember(item, "reason"))});
        }
    }
    // The verdict comes from the answer's own `passed` member, while the numbers in brackets are
    // counted here. The two are independent, so the counts must not be used to derive the verdict.
    output::writeAdapterLine(ctx, w, "Status",
                             std::string(allPassed ? "PASSED" : "FAILED") + " (" + std::to_string(passedCount) + "/" +
                                 std::to_string(total) + " cases passed)");
    w << "\n" << output::renderHumanTable(table);
    // Stream failures are sticky, so one test after the last write also catches an earlier one,
    // such as a closed pipe.
    if (!w) return Error("write standard output: I/O error");
    return {};
}

namespace {

// Validates the suite before any request. The comparison is exact, so "Core" is refused, and an
// adapter made only of spaces counts as missing for the adapter suite.
Status runConformance(Context& ctx, const ConformanceOptions& opts, const cli::Args&) {
    if (opts.suite != "core" && opts.suite != "adapter") return Error("suite must be core or adapter");
    if (opts.suite == "adapter" && text::trim(opts.adapter).empty()) {
        return Error("adapter is required for the adapter suite");
    }
    // `adapter_id` is sent for the core suite as well, and is an empty string there unless the
    // flag was given.
    const Json body{{"suite", opts.suite}, {"adapter_id", opts.adapter}};
    return writePolicyConformance(ctx, controlplane::httpPostPathWithOwner(ctx, "/api/policy-conformance", body, ""));
}

constexpr const char* kCreateLong =
    "Create an inactive Policy identity. Add its definition with policy draft save, optionally compile and test "
    "that exact Draft, then review and publish it.";
constexpr const char* kCreateExample =
    "  zelk policy create --name \"Read-only API\" --type structured --adapter-scope general\n"
    "  zelk policy create --name \"Request guard\" --type scripted --adapter-scope github";
constexpr const char* kShowLong =
    "Show one Policy, including its current status, Published Revision, and content hash. Use Published Revision 0 "
    "when reviewing the first publication.";
constexpr const char* kTestSuiteLong =
    "Run the server-owned published fixture suite and persist readiness against the exact published content hash.";
constexpr const char* kExampleShowLong =
    "Show one authenticated built-in Policy starter. The JSON contains complete Structured definition or Scripted "
    "TypeScript source plus runnable synthetic Fixtures; it never contains credentials.";

}  // namespace

std::unique_ptr<cli::Command> newPolicyCreateCommand() {
    auto cmd = cli::newCommand("create", "Create an inactive Policy ready for a Working Draft", cli::noArgs());
    // The flags below store their parsed values through pointers into `opts`, and runCreate
    // receives that same object. It therefore has to live as long as the command, not just as long
    // as this function.
    auto& opts = cli::bindOptions(*cmd, runCreate);
    cmd->aliases = {"new"};
    cmd->longText = kCreateLong;
    cmd->example = kCreateExample;
    addOwnerFlag(*cmd, &opts.team);
    cmd->flags().addString(&opts.name, "name", 0, "", "policy name");
    cmd->flags().addString(&opts.description, "description", 0, "", "policy description");
    // With only `--name Guard` given, the body carries type "scripted", adapter scope "general"
    // and an empty description. Changing a default here changes what is sent for users who omit
    // the flag.
    cmd->flags().addString(&opts.type, "type", 0, "scripted", "policy type: structured or scripted");
    cmd->flags().addString(&opts.adapterScope, "adapter-scope", 0, "general", "adapter scope");
    return cmd;
}

std::unique_ptr<cli::Command> newPolicyListCommand() {
    auto cmd = cli::newCommand("list", "List Policies", cli::noArgs());
    auto& opts = cli::bindOptions(*cmd, runList);
    cmd->aliases = {"ls"};
    addOwnerFlag(*cmd, &opts.team);
    return cmd;
}

std::unique_ptr<cli::Command> newPolicyShowCommand() {
    // Only the command is taken from the returned pair, because show adds no flags of its own and
    // has no need for the options.
    auto cmd = newPolicyIDCommand("show <policy_id>", "Show one Policy", runShow).command;
    cmd->aliases = {"get"};
    cmd->longText = kShowLong;
    return cmd;
}

std::unique_ptr<cli::Command> newPolicyEnableCommand() {
    return newPolicyIDCommand("enable <policy_id>", "Enable a Policy", runEnable).command;
}

std::unique_ptr<cli::Command> newPolicyDisableCommand() {
    return newPolicyIDCommand("disable <policy_id>", "Disable a Policy", runDisable).command;
}

std::unique_ptr<cli::Command> newPolicyDeleteCommand() {
    auto cmd = newPolicyIDCommand("delete <policy_id>", "Delete a Policy", runDelete).command;
    cmd->aliases = {"rm"};
    return cmd;
}

std::unique_ptr<cli::Command> newPolicyTestSuiteCommand() {
    auto cmd = newPolicyIDCommand("test-suite <policy_id>",
                                  "Run every enabled fixture for the current published Policy", runTestSuite)
                   .command;
    cmd->longText = kTestSuiteLong;
    return cmd;
}

std::unique_ptr<cli::Command> newPolicyAttachmentCommand() {
    auto group = cli::newGroup("attachment", "Show where a Policy is attached");
    group->add(
        newPolicyIDCommand("list <policy_id>", "List Client Binding and API Instance attachments", runAttachmentList)
            .command);
    return group;
}

std::unique_ptr<cli::Command> newPolicyExampleCommand() {
    auto group = cli::newGroup("example", "Discover complete built-in Policy starter examples", {"examples"});
    auto list =
        cli::newCommand("list", "List built-in Structured and Scripted Policy starters", cli::noArgs(), runExampleList);
    list->aliases = {"ls"};
    // Ownership moves to the group here, so the alias has to be set first. `show` below follows
    // the same order with its long text.
    group->add(std::move(list));
    auto show = cli::newCommand("show <example_id>", "Show one complete starter with definition, source, and Fixtures",
                                cli::exactArgs(1), runExampleShow);
    show->longText = kExampleShowLong;
    group->add(std::move(show));
    return group;
}

std::unique_ptr<cli::Command> newPolicyConformanceCommand() {
    auto cmd =
        cli::newCommand("conformance", "Run built-in core or adapter-owned Policy contract cases", cli::noArgs());
    auto& opts = cli::bindOptions(*cmd, runConformance);
    // The default makes a bare `policy conformance` run the core suite, which needs no adapter.
    cmd->flags().addString(&opts.suite, "suite", 0, "core", "conformance suite: core or adapter");
    cmd->flags().addString(&opts.adapter, "adapter", 0, "", "adapter id for the adapter suite");
    return cmd;
}

}  // namespace zelk::commands
