// The command families of the `policy` group, and the helpers they share.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "util/error.h"

namespace zelk::commands {

// `policy check`: checks a Scripted Policy source locally with the production compiler; the
// only command that loads the script engine.
std::unique_ptr<cli::Command> newPolicyCheckCommand();

// The trimmed flag value; when blank, the trimmed argument at `index` if there is one;
// "<name> is required" when both are blank.
Result<std::string> stringFromFlagOrArg(std::string_view name, std::string_view flagValue, const cli::Args& args,
                                        size_t index);

}  // namespace zelk::commands
