/*
 * Assembles the `policy` command group from the factories declared in families.h, and defines the
 * flag-or-argument lookup that the command families share.
 */
#include "commands/policy/policy.h"

#include "commands/policy/families.h"
#include "util/text.h"

namespace zelk::commands {

namespace {

constexpr const char* kPolicyLong =
    "Manage one-control Policies through portable projects, Working Drafts, tests, publication, lifecycle, and "
    "attachments.";

}  // namespace

// A flag holding only blanks counts as absent, so "  " with the argument " pol_1 " at index 0
// gives "pol_1". The bounds test has to come before args[index], because the arguments may be
// fewer than the index asks for.
Result<std::string> stringFromFlagOrArg(std::string_view name, std::string_view flagValue, const cli::Args& args,
                                        size_t index) {
    std::string value = text::trim(flagValue);
    if (value.empty() && index < args.size()) value = text::trim(args[index]);
    if (value.empty()) return Error(std::string(name) + " is required");
    return value;
}

std::unique_ptr<cli::Command> newPolicyCommand() {
    auto group = cli::newGroup("policy", "Manage reusable Policies");
    group->longText = kPolicyLong;
    // The callback captures nothing and works on the `parent` it is handed, so it does not depend
    // on the local `group`, whose ownership leaves with the return.
    group->addChildrenLater([](cli::Command& parent) {
        // In this order; help lists them sorted by name.
        parent.add(newPolicyCreateCommand());
        parent.add(newPolicyListCommand());
        parent.add(newPolicyShowCommand());
        parent.add(newPolicyCheckCommand());
        parent.add(newPolicyBuildCommand());
        parent.add(newPolicyPublishCommand());
        parent.add(newPolicyConformanceCommand());
        parent.add(newPolicyTestCommand());
        parent.add(newPolicyTestSuiteCommand());
        parent.add(newPolicyEnableCommand());
        parent.add(newPolicyDisableCommand());
        parent.add(newPolicyDeleteCommand());
        parent.add(newPolicyDraftCommand());
        parent.add(newPolicyAICommand());
        parent.add(newPolicyAttachmentCommand());
        parent.add(newPolicyExampleCommand());
    });
    return group;
}

}  // namespace zelk::commands
