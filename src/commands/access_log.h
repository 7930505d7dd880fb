// `zelk access-log`: access logs of proxied requests, their timelines and exports.
#pragma once

#include <memory>
#include <string_view>

#include "cli/command.h"
#include "util/error.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newAccessLogCommand();

// Checks the time filters shared by the access-log and usage activity lists: since, until and
// before-timestamp, each when not blank, must be RFC 3339 timestamps ("access-log <name> must be
// an RFC3339 timestamp: <reason>"), checked in that order; a before-id needs a before-timestamp.
Status validateAccessLogTimeFlags(std::string_view since, std::string_view until, std::string_view beforeTimestamp,
                                  std::string_view beforeID);

}  // namespace zelk::commands
