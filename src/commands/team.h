// `zelk team`: Teams, their members, closure, creation intents and transfers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "context.h"
#include "json/json.h"
#include "util/error.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newTeamCommand();

// ---- Shared by the team families (team.cpp, team_member.cpp, team_invitation.cpp) ----

inline constexpr const char* kTeamContextRequired =
    "Team context is required; run 'zelk team use <team-id>' or pass --team";

// The trimmed --team value, else the default Team; missing or not a Team id fails.
Result<std::string> selectedTeamID(const Context& ctx, std::string_view teamFlag);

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
