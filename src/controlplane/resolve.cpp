// Interim: the Team lookup and id check move to the store's id routines once they land.
#include "controlplane/resolve.h"

#include "domain/ids.h"
#include "store/config.h"
#include "store/secrets.h"
#include "util/text.h"

namespace zelk::controlplane::resolve {

std::string controlPlaneBaseURL(const Context& ctx) { return store::controlPlaneBaseURL(ctx); }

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

std::string cliBearerTokenForBase(const Context& ctx, std::string_view base) {
    return store::cliBearerTokenForBase(ctx, base);
}
std::string cliAPIKeyForBase(const Context& ctx, std::string_view base) { return store::cliAPIKeyForBase(ctx, base); }

}  // namespace zelk::controlplane::resolve
