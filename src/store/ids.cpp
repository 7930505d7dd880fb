/*
 * Turns ids given as flags or arguments into trimmed, checked strings and finds the Team a command
 * falls back to. A name is looked up in one table to get the id's kind, and the kind decides the
 * check. The required and optional forms both trim first and then share that check, while the Team
 * lookup returns its value unchecked.
 */
#include "store/ids.h"

#include <array>
#include <utility>

#include "store/config.h"
#include "util/text.h"

namespace zelk::store {

namespace {

using domain::IDKind;

// The match is exact, so "binding" and "policy-binding" are separate kinds. Keep the size equal to
// the rows: spare entries would be empty and match an empty name.
constexpr std::array<std::pair<std::string_view, IDKind>, 17> kFlagKinds{{
    {"rule", IDKind::PolicyRule},
    {"team", IDKind::Team},
    {"user", IDKind::User},
    {"audit", IDKind::AuditEvent},
    {"before-id", IDKind::AuditEvent},
    {"client", IDKind::ClientInstance},
    {"policy", IDKind::Policy},
    {"binding", IDKind::ClientBinding},
    {"session", IDKind::Session},
    {"credential", IDKind::ClientAccessCredential},
    {"request-id", IDKind::Request},
    {"decision-id", IDKind::PolicyDecision},
    {"api-instance", IDKind::APIInstance},
    {"policy-binding", IDKind::PolicyBinding},
    {"billing-payment", IDKind::BillingPayment},
    {"credential-group", IDKind::CredentialGroup},
    {"commercial-operation", IDKind::CommercialOperation},
}};

}  // namespace

std::optional<domain::IDKind> cliIDKind(std::string_view name) {
    for (const auto& [flag, kind] : kFlagKinds)
        if (flag == name) return kind;
    return std::nullopt;
}

Status validateCLIID(std::string_view name, std::string_view id) {
    auto kind = cliIDKind(name);
    // A name outside the table passes with its id unchecked.
    if (!kind) return {};
    if (auto st = domain::validateID(*kind, id); !st) return st.error().wrap(std::string(name) + " id is invalid");
    return {};
}

Status validateOptionalCLIID(std::string_view name, std::string_view id) {
    std::string trimmed = text::trim(id);
    if (trimmed.empty()) return {};
    return validateCLIID(name, trimmed);
}

Result<std::string> requiredID(std::string_view name, std::string_view id) {
    std::string trimmed = text::trim(id);
    if (trimmed.empty()) return Error(std::string(name) + " id is required");
    if (auto st = validateCLIID(name, trimmed); !st) return st.error();
    return trimmed;
}

Result<std::string> idFromFlagOrArg(std::string_view name, std::string_view flagValue,
                                    const std::vector<std::string>& args, size_t position) {
    std::string id = text::trim(flagValue);
    // The argument counts only when the flag is blank; a missing one leaves the id empty, which
    // requiredID refuses.
    if (id.empty() && position < args.size()) id = args[position];
    return requiredID(name, id);
}

std::string teamDefault(const Context& ctx) {
    if (std::string flag = text::trim(ctx.flags.team); !flag.empty()) return flag;
    if (std::string env = text::trim(ctx.env("ZELK_TEAM_ID")); !env.empty()) return env;
    // Read only when flag and environment are both blank; a file that cannot be loaded means no
    // default, not an error.
    auto config = loadCLIConfig(ctx);
    if (!config) return {};
    std::string name = effectiveCLIContext(ctx, &*config);
    if (!contextCanSupplyDefaults(ctx, *config, name)) return {};
    auto it = config->contexts.find(name);
    return it == config->contexts.end() ? std::string() : text::trim(it->second.teamID);
}

}  // namespace zelk::store
