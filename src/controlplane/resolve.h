// Where a client's server, Team and credential come from.
#pragma once

#include <string>
#include <string_view>

#include "app/context.h"
#include "util/error.h"

namespace zelk::controlplane::resolve {

std::string controlPlaneBaseURL(const Context& ctx);
std::string teamDefault(const Context& ctx);
Status validateOptionalCLIID(std::string_view name, std::string_view id);
std::string cliBearerTokenForBase(const Context& ctx, std::string_view base);
std::string cliAPIKeyForBase(const Context& ctx, std::string_view base);

}  // namespace zelk::controlplane::resolve
