// The command families of the `policy` group, and the helpers they share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "commands/shared/id_completion.h"
#include "commands/shared/ids.h"
#include "context.h"
#include "controlplane/client.h"
#include "json/json.h"
#include "util/error.h"

namespace zelk::commands {

// `policy check`: checks a Scripted Policy source locally with the production compiler; the
// only command that loads the script engine.
std::unique_ptr<cli::Command> newPolicyCheckCommand();
// `policy draft`: the server-owned Working Draft, its review and publication.
std::unique_ptr<cli::Command> newPolicyDraftCommand();
// `policy build` and `policy publish` (project publication).
std::unique_ptr<cli::Command> newPolicyBuildCommand();
std::unique_ptr<cli::Command> newPolicyPublishCommand();
// `policy test` and `policy draft test`.
std::unique_ptr<cli::Command> newPolicyTestCommand();
std::unique_ptr<cli::Command> newPolicyDraftTestCommand();
// The catalogue: create, list, show, enable, disable, delete, test-suite, conformance and the
// attachment and example groups.
std::unique_ptr<cli::Command> newPolicyCreateCommand();
std::unique_ptr<cli::Command> newPolicyListCommand();
std::unique_ptr<cli::Command> newPolicyShowCommand();
std::unique_ptr<cli::Command> newPolicyConformanceCommand();
std::unique_ptr<cli::Command> newPolicyTestSuiteCommand();
std::unique_ptr<cli::Command> newPolicyEnableCommand();
std::unique_ptr<cli::Command> newPolicyDisableCommand();
std::unique_ptr<cli::Command> newPolicyDeleteCommand();
std::unique_ptr<cli::Command> newPolicyAttachmentCommand();
std::unique_ptr<cli::Command> newPolicyExampleCommand();
// `policy ai`: server-mediated authoring suggestions.
std::unique_ptr<cli::Command> newPolicyAICommand();

// The `policy` group of Policy bindings inside `zelk client binding` and inside `zelk api`.
std::unique_ptr<cli::Command> newClientBindingPolicyCommand();
std::unique_ptr<cli::Command> newAPIInstancePolicyCommand();
// Prints the result of adding, updating or deleting a Policy binding, with the readiness note.
// A command acting on one Policy, named by --policy or the single argument, for one Team; the
// options record has `policy` and `team` members.
template <class Options>
TeamCommand<Options> newPolicyIDCommand(std::string use, std::string shortText,
                                        Status (*run)(Context&, const Options&, const cli::Args&)) {
    auto built = newCommandForTeam(std::move(use), std::move(shortText), cli::maximumNArgs(1), run);
    built.command->flags().addString(&built.options.policy, "policy", 0, "", "policy id");
    completeIDArguments(*built.command, {IDList::Policies});
    return built;
}

Status writePolicyBindingResult(const Context& ctx, const Result<Json>& response);

// The trimmed flag value; when blank, the trimmed argument at `index` if there is one;
// "<name> is required" when both are blank.
Result<std::string> stringFromFlagOrArg(std::string_view name, std::string_view flagValue, const cli::Args& args,
                                        size_t index);

// "/api/policies/<escaped id>"
std::string policyPath(std::string_view policyID);

// The whole number in `value` when it is at least `minimum` (a floating-point value must be
// whole and within 64 bits); else "<label> is missing or invalid".
Result<int64_t> jsonInt64AtLeast(const Json* value, std::string_view label, int64_t minimum);
// The Published Revision of a Policy object: `published_revision`, or `revision` when that is
// absent or null.
Result<int64_t> publishedRevision(const Json& policy, std::string_view label);

// Whether two values are equal once encoded in canonical form (sorted keys, no white space,
// one form per number, so 1 and 1.0 are equal).
bool sameCanonicalJSON(const Json& a, const Json& b);

// The change labels between a Working Draft object and the Policy object.
std::vector<std::string> policyDraftChangeSummary(const Json& draft, const Json& policy);
// Reads, compiles when needed and verifies the exact candidate; returns the review document.
Result<Json> preparePolicyDraftReview(const controlplane::CLIHTTPClient& client, std::string_view policyID,
                                      int64_t expectedDraftRevision, int64_t expectedPolicyRevision);
// Prints a review document (JSON, or the human review).
Status writePolicyPublicationReview(const Context& ctx, const Json& review);
// Publishes the reviewed candidate; an uncertain answer is settled by one read-back.
Result<Json> publishPolicyDraftCandidate(const controlplane::CLIHTTPClient& client, std::string_view policyID,
                                         int64_t expectedDraftRevision, int64_t expectedPolicyRevision,
                                         std::string_view candidateContentHash);

// Text quoted for a POSIX shell: 'it'"'"'s'.
std::string shellQuoteArg(std::string_view text);
// Runs the Policy builder on `entry`, writing its standard output to `out` (null: discarded).
Status runPolicyBuilder(const Context& ctx, const std::string& entry, const std::string& outdir,
                        const std::string& builder, const std::string& format, std::ostream* out);

// The fixture text from --fixture-json or the --fixture file (JSON, or YAML unless the file
// ends in ".json" in any case), as JSON text.
Result<std::string> readPolicyFixture(const Context& ctx, std::string_view inlineJSON, std::string_view file);
// readPolicyFixture decoded into an object.
Result<Json> readPolicyFixtureObject(const Context& ctx, std::string_view inlineJSON, std::string_view file);
// Prints a conformance result (an error is returned at once, nothing printed).
Status writePolicyConformance(const Context& ctx, const Result<Json>& result);
// Prints a test result (none: nothing) and returns `error`.
Status writePolicyTest(const Context& ctx, const Json* result, const Status& error);

}  // namespace zelk::commands
