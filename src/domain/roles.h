// Policy rule decisions and Team roles with their permissions.
#pragma once

#include <string>
#include <string_view>

namespace zelk::domain {

// One of the five rule actions of a Policy, compared exactly.
struct Decision {
    std::string value;

    static constexpr std::string_view Allow = "allow";
    static constexpr std::string_view Deny = "deny";
    static constexpr std::string_view Patch = "patch";
    static constexpr std::string_view Reply = "reply";
    static constexpr std::string_view RateLimit = "rate_limit";

    bool valid() const;
};

struct TeamRole {
    std::string value;

    static constexpr std::string_view Owner = "owner";
    static constexpr std::string_view Admin = "admin";
    static constexpr std::string_view Member = "member";

    bool valid() const;
    // Whether a member with this role holds the permission (e.g. "members.invite").
    bool allows(std::string_view permission) const;
};

}  // namespace zelk::domain
