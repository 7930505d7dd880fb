// Resource identifiers: every id is a fixed prefix for its kind followed by an opaque body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace zelk::domain {

enum class IDKind {
    User,
    Team,
    TeamMembership,
    TeamInvitation,
    FreeTeamAllocation,
    TeamCreationIntent,
    TeamOwnershipTransfer,
    ClientAccessGrant,
    ClientInvitationGrant,
    EntitlementSnapshot,
    TeamTrialClaim,
    TeamDowngrade,
    CommercialOperation,
    CommercialNotification,
    BillingPayment,
    ExternalIdentity,
    Session,
    UserAPIKey,
    APIInstance,
    CredentialSecret,
    Policy,
    PolicyRule,
    PolicyBuild,
    PolicyBuildArtifact,
    PolicyTestCase,
    PolicyTestRun,
    PolicyBinding,
    ClientInstance,
    ClientBinding,
    ClientAccessCredential,
    CredentialGroup,
    PolicyDecision,
    AuditEvent,
    AccessLogEvent,
    AccessLogExport,
    UsageEvent,
    Request,
};

// The kind's name as the service spells it ("client_instance").
std::string_view idKindName(IDKind kind);
// The kind's prefix ("cli_").
std::string_view idPrefix(IDKind kind);
std::optional<IDKind> idKindFromName(std::string_view name);
const std::vector<IDKind>& allIDKinds();

// Fails with an invalid-request domain error (carried as the error's detail) when the id
// does not start with the kind's prefix followed by at least 16 of [A-Za-z0-9_-].
Status validateID(IDKind kind, std::string_view id);
// The same, for a kind given by name; an unknown name fails with reason "unknown_id_kind".
Status validateID(std::string_view kindName, std::string_view id);

// Credential operation ids are canonical lower-case UUID v4 text.
Status validateCredentialOperationID(std::string_view id);

}  // namespace zelk::domain
