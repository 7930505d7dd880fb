// `zelk doctor`: unauthenticated health probes of the Control Plane and, when ZELK_ADMIN_URL
// names one, of the Data Plane, printed as one document; any failed probe fails the command.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "context.h"
#include "util/error.h"

namespace zelk::commands {

inline constexpr std::chrono::milliseconds kDoctorProbeTimeout{5000};

std::unique_ptr<cli::Command> newDoctorCommand();

// The whole operation; `probeTimeout` bounds each probe.
Status doctor(const Context& ctx, std::chrono::milliseconds probeTimeout = kDoctorProbeTimeout);

// The Data Plane admin base URL from the named variable: trimmed, without trailing slashes,
// a wildcard listen host replaced by 127.0.0.1; empty when the variable is blank.
std::string doctorDataPlaneURL(const Context& ctx, std::string_view variable);

}  // namespace zelk::commands
