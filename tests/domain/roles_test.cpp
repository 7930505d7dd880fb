/*
 * Pins the exact spelling of decisions and team roles, and a table of which role holds which
 * permission. Values are plain strings, so any text can be wrapped and valid() or allows() must
 * judge it.
 */
#include "domain/roles.h"

#include <gtest/gtest.h>

namespace zelk::domain {
namespace {

TEST(Decision, ExactValues) {
    for (auto v : {"allow", "deny", "patch", "reply", "rate_limit"}) EXPECT_TRUE(Decision{v}.valid()) << v;
    // Neither case, hyphens nor surrounding spaces are forgiven.
    for (auto v : {"Allow", "rate-limit", "", " allow"}) EXPECT_FALSE(Decision{v}.valid()) << v;
}

TEST(TeamRole, PermissionsByRole) {
    EXPECT_TRUE(TeamRole{"owner"}.valid());
    EXPECT_FALSE(TeamRole{"Owner"}.valid());

    struct Case {
        std::string role, permission;
        bool allowed;
    };
    // Roles are not a ladder: a member may issue its own credentials while an admin may not, and
    // an owner can't leave the team. An unknown role such as guest gets nothing.
    const std::vector<Case> cases = {
        {"member", "team.read_safe", true},        {"member", "member_credentials.issue_own", true},
        {"member", "resources.create", false},     {"member", "membership.leave_self", true},
        {"admin", "resources.create", true},       {"admin", "logs.export", true},
        {"admin", "members.invite", false},        {"admin", "member_credentials.issue_own", false},
        {"admin", "membership.leave_self", true},  {"owner", "members.invite", true},
        {"owner", "billing.documents.read", true}, {"owner", "resources.create", true},
        {"owner", "membership.leave_self", false}, {"owner", "member_credentials.read_own", false},
        {"guest", "team.read_safe", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TeamRole{c.role}.allows(c.permission), c.allowed) << c.role << " " << c.permission;
}

}  // namespace
}  // namespace zelk::domain
