// `zelk billing`: hosted Team billing, trials, subscriptions and spend control.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "json/json.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newBillingCommand();

// The NEXT ACTION of a billing summary.
std::string billingStatusNextAction(const Json& summary);
// The NEXT ACTION of a commercial operation; `operationID` is the id it was read with.
std::string billingOperationNextAction(const Json& operation, std::string_view operationID);

}  // namespace zelk::commands
