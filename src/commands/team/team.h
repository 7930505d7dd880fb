// `zelk team`: Teams, their members, closure, creation intents and transfers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "context.h"
#include "controlplane/client.h"
#include "json/json.h"
#include "store/settings.h"
#include "util/error.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newTeamCommand();

// ---- Shared by the team families (team.cpp, team_member.cpp, team_invitation.cpp) ----

inline constexpr const char* kTeamContextRequired =
    "Team context is required; run 'zelk team use <team-id>' or pass --team";

// The Team a command acts on and the settings it was chosen from. The command's requests share
// one client made from those settings, so a Team command reads each file once.
struct SelectedTeam {
    std::string id;
    store::Settings settings;
    mutable std::optional<controlplane::CLIHTTPClient> client;  // made on the first request
};

// The trimmed --team value, else the default Team; missing or not a Team id fails.
Result<SelectedTeam> selectTeam(const Context& ctx, std::string_view teamFlag);
// `teamFlag` as given when it is not blank (the client checks its form), else the default Team;
// neither fails with `missing`.
Result<SelectedTeam> teamOrDefault(const Context& ctx, std::string_view teamFlag,
                                   std::string_view missing = kTeamContextRequired);

// The client for the selected Team, made on first use.
Result<const controlplane::CLIHTTPClient*> teamClient(const Context& ctx, const SelectedTeam& team);
// One request for the selected Team; a body of null sends none.
Result<Json> teamRequest(const Context& ctx, const SelectedTeam& team, std::string_view method, std::string_view path,
                         const Json& body = Json());
// GET of the path for the selected Team, printed.
Status printTeamGet(const Context& ctx, const SelectedTeam& team, std::string_view path);

// One request with the client for `owner` (empty: the default Team); a body of null sends none.
Result<Json> teamRequest(const Context& ctx, std::string_view method, std::string_view path, const Json& body,
                         std::string_view owner);

// "/api/teams/<escaped id>" followed by `rest`.
std::string teamPath(std::string_view teamID, std::string_view rest = "");

// The response with its `next_action` text, printed with writeJSON.
Status writeWithNextAction(const Context& ctx, Json response, std::string_view nextAction);

std::unique_ptr<cli::Command> newTeamMemberCommand();
std::unique_ptr<cli::Command> newTeamCreationCommand();
std::unique_ptr<cli::Command> newTeamTransferCommand();

}  // namespace zelk::commands
