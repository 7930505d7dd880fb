/*
 * Maps each resource kind to its name and id prefix and checks ids against them. One constant
 * table feeds the lookups in both directions, the list of kinds and the validators. Failed checks
 * come back as invalid-request errors whose reason tells the cases apart. Credential operation ids
 * stand outside the table and are checked as UUIDs.
 */
#include "domain/ids.h"

#include <array>

#include "domain/error.h"
#include "util/uuid.h"

namespace zelk::domain {

namespace {

struct KindInfo {
    IDKind kind;
    std::string_view name;
    std::string_view prefix;
};

// info() uses the enum value as an unchecked index, so a new kind needs its row at the same
// position and a larger array size. With a row too few, the last entry would be zero-filled: its
// empty prefix would match the start of every id. Each prefix has its one underscore at the end
// and no two are equal, so an id can match one kind at most.
constexpr std::array<KindInfo, 37> kKinds{{
    {IDKind::User, "user", "usr_"},
    {IDKind::Team, "team", "team_"},
    {IDKind::TeamMembership, "team_membership", "tmem_"},
    {IDKind::TeamInvitation, "team_invitation", "tinv_"},
    {IDKind::FreeTeamAllocation, "free_team_allocation", "fta_"},
    {IDKind::TeamCreationIntent, "team_creation_intent", "tcint_"},
    {IDKind::TeamOwnershipTransfer, "team_ownership_transfer", "ttr_"},
    {IDKind::ClientAccessGrant, "client_access_grant", "cgrant_"},
    {IDKind::ClientInvitationGrant, "client_invitation_grant", "cigrant_"},
    {IDKind::EntitlementSnapshot, "entitlement_snapshot", "entsnap_"},
    {IDKind::TeamTrialClaim, "team_trial_claim", "trialclaim_"},
    {IDKind::TeamDowngrade, "team_downgrade", "dng_"},
    {IDKind::CommercialOperation, "commercial_operation", "cop_"},
    {IDKind::CommercialNotification, "commercial_notification", "ntf_"},
    {IDKind::BillingPayment, "billing_payment", "pay_"},
    {IDKind::ExternalIdentity, "external_identity", "eid_"},
    {IDKind::Session, "session", "sess_"},
    {IDKind::UserAPIKey, "user_api_key", "ukey_"},
    {IDKind::APIInstance, "api_instance", "api_"},
    {IDKind::CredentialSecret, "credential_secret", "csec_"},
    {IDKind::Policy, "policy", "pol_"},
    {IDKind::PolicyRule, "policy_rule", "prul_"},
    {IDKind::PolicyBuild, "policy_build", "pbuild_"},
    {IDKind::PolicyBuildArtifact, "policy_build_artifact", "part_"},
    {IDKind::PolicyTestCase, "policy_test_case", "ptcase_"},
    {IDKind::PolicyTestRun, "policy_test_run", "ptrun_"},
    {IDKind::PolicyBinding, "policy_binding", "pbind_"},
    {IDKind::ClientInstance, "client_instance", "cli_"},
    {IDKind::ClientBinding, "client_binding", "bind_"},
    {IDKind::ClientAccessCredential, "client_access_credential", "ctok_"},
    {IDKind::CredentialGroup, "credential_group", "cgrp_"},
    {IDKind::PolicyDecision, "policy_decision", "dec_"},
    {IDKind::AuditEvent, "audit_event", "aud_"},
    {IDKind::AccessLogEvent, "access_log_event", "xlog_"},
    {IDKind::AccessLogExport, "access_log_export", "xexp_"},
    {IDKind::UsageEvent, "usage_event", "usage_"},
    {IDKind::Request, "request", "req_"},
}};

// The table lists the kinds in declaration order.
const KindInfo& info(IDKind kind) { return kKinds[static_cast<size_t>(kind)]; }

constexpr size_t kMinIDBodyLength = 16;

// Explicit ASCII ranges keep the answer independent of the locale; bytes of multi-byte UTF-8
// characters fail.
bool isIDBodyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

// The views point into the constant table and stay valid for the whole run.
std::string_view idKindName(IDKind kind) { return info(kind).name; }
std::string_view idPrefix(IDKind kind) { return info(kind).prefix; }

// The match is exact and case-sensitive: "team" is found, "Team" is not.
std::optional<IDKind> idKindFromName(std::string_view name) {
    for (const auto& k : kKinds)
        if (k.name == name) return k.kind;
    return std::nullopt;
}

const std::vector<IDKind>& allIDKinds() {
    // Built on the first call and kept, so the returned reference stays valid and later calls cost
    // nothing.
    static const std::vector<IDKind> kinds = [] {
        std::vector<IDKind> v;
        for (const auto& k : kKinds) v.push_back(k.kind);
        return v;
    }();
    return kinds;
}

Status validateID(IDKind kind, std::string_view id) {
    std::string_view prefix = idPrefix(kind);
    if (!id.starts_with(prefix)) return invalidRequest("Invalid ZELK id prefix.", "invalid_id_prefix");
    // The prefix does not count towards the minimum: the shortest valid client instance id is
    // "cli_" plus 16 characters, 20 in all. The prefix test above also guarantees that substr
    // starts within the id.
    std::string_view body = id.substr(prefix.size());
    if (body.size() < kMinIDBodyLength) return invalidRequest("Invalid ZELK id.", "invalid_id");
    for (char c : body)
        if (!isIDBodyChar(c)) return invalidRequest("Invalid ZELK id.", "invalid_id");
    return {};
}

Status validateID(std::string_view kindName, std::string_view id) {
    auto kind = idKindFromName(kindName);
    if (!kind) return invalidRequest("Unknown ZELK id kind.", "unknown_id_kind");
    return validateID(*kind, id);
}

Status validateCredentialOperationID(std::string_view id) {
    auto parsed = uuid::parse(id);
    // Printing the parsed value and comparing it with the input refuses any other spelling the
    // parser may accept, so one operation has one text form. The null test must come first, as the
    // others read the parsed value.
    if (!parsed || parsed->version() != 4 || !parsed->isRFC4122Variant() || parsed->toString() != id)
        return invalidRequest("Operation ID must be a canonical UUID v4.", "invalid_credential_operation_id");
    return {};
}

}  // namespace zelk::domain
