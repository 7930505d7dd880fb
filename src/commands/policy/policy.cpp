#include "commands/policy/policy.h"

#include "commands/policy/families.h"
#include "util/text.h"

namespace zelk::commands {

namespace {

constexpr const char* kPolicyLong =
    "Manage one-control Policies through portable projects, Working Drafts, tests, publication, lifecycle, and "
    "attachments.";

}  // namespace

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
    // In this order; help lists them sorted by name.
    group->add(newPolicyCreateCommand());
    group->add(newPolicyListCommand());
    group->add(newPolicyShowCommand());
    group->add(newPolicyCheckCommand());
    group->add(newPolicyBuildCommand());
    group->add(newPolicyPublishCommand());
    group->add(newPolicyConformanceCommand());
    group->add(newPolicyTestCommand());
    group->add(newPolicyTestSuiteCommand());
    group->add(newPolicyEnableCommand());
    group->add(newPolicyDisableCommand());
    group->add(newPolicyDeleteCommand());
    group->add(newPolicyDraftCommand());
    group->add(newPolicyAICommand());
    group->add(newPolicyAttachmentCommand());
    group->add(newPolicyExampleCommand());
    return group;
}

}  // namespace zelk::commands
