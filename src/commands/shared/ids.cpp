/*
 * Checks ids locally by looking up a flag name in a fixed table and handing the id to the domain
 * check of the kind found. That lookup feeds validateCLIID, which the optional and required
 * variants call after trimming; idFromFlagOrArg ends in the required one. A name missing from the
 * table passes unchecked, so checkPathSegmentID gives ids without a kind a check of their own.
 */
#include "commands/shared/ids.h"
#include "commands/shared/path_segment.h"

#include <array>
#include <utility>

#include "util/text.h"

namespace zelk::commands {

namespace {

using domain::IDKind;

// The count is part of the type, so a new entry needs the 17 raised with it or the table does not
// compile. No name occurs twice, which makes the order irrelevant to the result, while two names
// may share a kind.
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
    if (!kind) return {};
    if (auto st = domain::validateID(*kind, id); !st) return st.error().wrap(std::string(name) + " id is invalid");
    return {};
}

Status validateOptionalCLIID(std::string_view name, std::string_view id) {
    std::string trimmed = text::trim(id);
    if (trimmed.empty()) return {};
    return validateCLIID(name, trimmed);
}

Status checkPathSegmentID(std::string_view name, std::string_view id) {
    if (text::trim(id).empty()) return Error(std::string(name) + " id is required");
    if (id == "." || id == "..")
        return Error(std::string(name) + " id is invalid: \"" + std::string(id) + "\" is not an id");
    return {};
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
    // A flag that is not blank wins silently over the argument. The argument is copied untrimmed
    // because requiredID trims it.
    if (id.empty() && position < args.size()) id = args[position];
    return requiredID(name, id);
}

cli::Flag& addOwnerFlag(cli::Command& cmd, std::string* destination) {
    return cmd.flags().addString(destination, "team", 'T', "", "Team id; overrides the selected Team for this command");
}

}  // namespace zelk::commands
