// Interim: flags and environment only, until the configuration and secret store land.
#include "controlplane/resolve.h"

#include "domain/ids.h"
#include "util/text.h"

namespace zelk::controlplane::resolve {

std::string controlPlaneBaseURL(const Context& ctx) {
    std::string s = text::trimRight(text::trim(ctx.flags.server), "/");
    if (!s.empty()) return s;
    return text::trimRight(text::trim(ctx.env("ZELK_API_BASE")), "/");
}

std::string teamDefault(const Context& ctx) {
    std::string t = text::trim(ctx.flags.team);
    return t.empty() ? text::trim(ctx.env("ZELK_TEAM_ID")) : t;
}

Status validateOptionalCLIID(std::string_view name, std::string_view id) {
    std::string t = text::trim(id);
    if (t.empty()) return {};
    Status ok = domain::validateID(name, t);
    if (!ok) return ok.error().wrap(std::string(name) + " id is invalid");
    return {};
}

std::string cliBearerTokenForBase(const Context& ctx, std::string_view) { return text::trim(ctx.env("ZELK_SESSION_TOKEN")); }
std::string cliAPIKeyForBase(const Context& ctx, std::string_view) { return text::trim(ctx.env("ZELK_API_KEY")); }

}  // namespace zelk::controlplane::resolve
