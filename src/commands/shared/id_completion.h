// Shell completion of id arguments: the ids of the current context's objects of one kind, each
// described by its name, filtered by what is typed.
//
// A completion runs inside the shell's TAB press, so it stays quiet and quick: it uses only the
// saved sign-in of the current context (never the credential variables, never a sign-in flow),
// writes no configuration, prints nothing, and gives up after kIDCompletionBudget in all. Any
// failure offers nothing. The last answer of each list is kept for kIDCompletionCacheLife in a
// private file of the user's cache directory, holding ids and names only.
//
//     auto cmd = cli::newCommand("show <api_instance_id>", "Show one API Instance", cli::maximumNArgs(1));
//     completeIDArguments(*cmd, {IDList::APIInstances});
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "context.h"

namespace zelk::commands {

// The lists whose ids complete arguments. A list under a parent object (the policy bindings of
// an API Instance, the Credential Groups of a Client) takes the parent from the first argument
// when one was typed, else goes through the parent's own list as far as the time allows.
enum class IDList {
    APIInstances,
    Clients,
    ClientBindings,
    Policies,
    APIInstancePolicyBindings,
    ClientBindingPolicyBindings,
    CredentialGroups,
    ClientAccessGrants,
    AuditEvents,
    AccountAuditEvents,
    AccessLogEvents,
    AccessLogExports,
    UserAPIKeys,
    Teams,
    TeamMembers,
    TeamInvitations,
    TeamCreationIntents,
    BillingPayments,
    CommercialOperations,
};

inline constexpr std::chrono::milliseconds kIDCompletionBudget{1000};
inline constexpr std::chrono::seconds kIDCompletionCacheLife{30};

// Makes the command's positional argument at position i complete with the ids of lists[i]
// (none: that argument is not completed).
void completeIDArguments(cli::Command& cmd, std::vector<std::optional<IDList>> lists);

// The candidates "id\tdescription" of the list for `typed`; `before` holds the arguments typed
// before it. Empty on any failure.
std::vector<std::string> completeIDs(Context& ctx, IDList list, const cli::Args& before, const std::string& typed);

// The directory of the kept answers: $XDG_CACHE_HOME/zelk, else $HOME/.cache/zelk; empty when
// neither is an absolute path.
std::filesystem::path idCompletionCacheDir(const Context& ctx);

}  // namespace zelk::commands
