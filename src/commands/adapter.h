// `zelk adapter`: the service's adapter descriptors, their actions and Policy runtime.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "cli/command.h"
#include "commands/adapter_descriptor.h"
#include "context.h"
#include "util/error.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newAdapterCommand();

// GET /api/adapters/<id>, decoded.
Result<CLIAdapterDescriptor> fetchCLIAdapterDescriptor(Context& ctx, const std::string& adapterID);
// The whole `adapter explain` / `adapter describe` command for one adapter id.
Status explainAdapter(Context& ctx, const std::string& adapterID);
Status describeAdapter(Context& ctx, const std::string& adapterID);

// The two human layouts of a descriptor; styles follow standard output's terminal facts in `ctx`.
// Each returns the first write error on `w`.
Status writeAdapterDescription(const Context& ctx, std::ostream& w, const CLIAdapterDescriptor& descriptor);
Status writeAdapterExplanation(const Context& ctx, std::ostream& w, const CLIAdapterDescriptor& descriptor);

}  // namespace zelk::commands
