/*
 * Answers whether a decision or role string is one of the known values and whether a role grants a
 * named permission. TeamRole::allows picks the table for the role and searches it from the front;
 * strings are compared exactly, case included, so an unknown role or permission gives false. An
 * owner's set is the admin table joined with the owner-only table, less the right to leave.
 */
#include "domain/roles.h"

#include <algorithm>
#include <array>

namespace zelk::domain {

namespace {

// The count is part of the type: an extra entry without raising it fails to compile, while a count
// set too high leaves empty entries that would match an empty permission.
constexpr std::array<std::string_view, 21> kAdminPermissions{
    "team.read_safe",
    "members.read_all",
    "members.manage_client_grants",
    "resources.read_all",
    "resources.create",
    "resources.update",
    "resources.soft_delete",
    "upstream_credentials.rotate",
    "policies.test_publish",
    "policy_ai.use",
    "client_grant.use",
    "team_credentials.issue",
    "credentials.read_safe_all",
    "credentials.revoke_any",
    "logs.read_team",
    "logs.read_own_client_activity",
    "logs.export",
    "alerts.manage",
    "usage.read_team_non_monetary",
    "usage.read_own_client_activity",
    "membership.leave_self",
};

constexpr std::array<std::string_view, 11> kOwnerOnlyPermissions{
    "team.update",
    "team.delete",
    "members.invite",
    "members.manage_roles",
    "ownership.transfer",
    "resources.purge",
    "observability_destinations.manage",
    "costs.read",
    "spend.manage",
    "billing.manage",
    "billing.documents.read",
};

// Not a subset of the admin table: the member_credentials entries stand only here, so admins and
// owners are refused them.
constexpr std::array<std::string_view, 9> kMemberPermissions{
    "team.read_safe",
    "client_grant.use",
    "member_credentials.issue_own",
    "member_credentials.read_own",
    "member_credentials.recover_own",
    "member_credentials.revoke_own",
    "logs.read_own_client_activity",
    "usage.read_own_client_activity",
    "membership.leave_self",
};

template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

}  // namespace

bool Decision::valid() const {
    return value == Allow || value == Deny || value == Patch || value == Reply || value == RateLimit;
}

bool TeamRole::valid() const { return value == Owner || value == Admin || value == Member; }

bool TeamRole::allows(std::string_view permission) const {
    if (value == Member) return contains(kMemberPermissions, permission);
    if (value == Admin) return contains(kAdminPermissions, permission);
    if (value == Owner) {
        // An owner must hand over ownership before leaving.
        if (permission == "membership.leave_self") return false;
        // The admin table contains membership.leave_self, so the refusal above has to come before
        // this lookup.
        return contains(kAdminPermissions, permission) || contains(kOwnerOnlyPermissions, permission);
    }
    return false;
}

}  // namespace zelk::domain
