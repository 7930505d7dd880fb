// Id handling shared by the command families: a flag or argument named after an id kind is
// checked locally, before any request, so a mistyped or swapped id fails fast with a message
// that names it; and the --team flag of commands that act for an owner Team, with the
// constructor of such commands.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "domain/ids.h"
#include "store/settings.h"
#include "util/error.h"

namespace zelk::commands {

using store::teamDefault;

// The id kind a flag or argument name stands for ("client" -> client_instance); none for others.
std::optional<domain::IDKind> cliIDKind(std::string_view name);
// No check for names without a kind; else "<name> id is invalid: <domain error>".
Status validateCLIID(std::string_view name, std::string_view id);
// A blank id passes; otherwise validateCLIID of the trimmed id.
Status validateOptionalCLIID(std::string_view name, std::string_view id);
// The trimmed id; blank fails with "<name> id is required".
Result<std::string> requiredID(std::string_view name, std::string_view id);
// The trimmed flag value, or when blank the argument at `position` (when present); then requiredID.
Result<std::string> idFromFlagOrArg(std::string_view name, std::string_view flagValue,
                                    const std::vector<std::string>& args, size_t position);
// Registers the local --team/-T flag ("Team id; overrides the selected Team for this command").
cli::Flag& addOwnerFlag(cli::Command& cmd, std::string* destination);

// A command acting for one Team and its options record, bound to each other.
template <class Options>
struct TeamCommand {
    std::unique_ptr<cli::Command> command;
    Options& options;  // lives as long as `command`
};

// A runnable command (as cli::newCommand) whose options record is bound to `run` and whose
// --team flag fills the record's `team`:
//
//     auto [cmd, opts] = newCommandForTeam("show <payment-id>", "Show one payment", cli::maximumNArgs(1), runShow);
//     cmd->flags().addString(&opts.id, "payment", 0, "", "billing payment id");
template <class Options>
TeamCommand<Options> newCommandForTeam(std::string use, std::string shortText, cli::ArgsCheck args,
                                       Status (*run)(Context&, const Options&, const cli::Args&)) {
    auto cmd = cli::newCommand(std::move(use), std::move(shortText), std::move(args));
    auto& opts = cli::bindOptions(*cmd, run);
    addOwnerFlag(*cmd, &opts.team);
    return {std::move(cmd), opts};
}

}  // namespace zelk::commands
