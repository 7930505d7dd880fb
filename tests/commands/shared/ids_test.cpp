/*
 * Checks how commands turn the ids a user types into values they can use or into exact error
 * messages. Tables cover the form and prefix of an id for a given argument name and the ids that
 * cannot serve as a URL path segment. Further tests settle which source wins when a value can come
 * from several places: flag before positional argument, and for the Team the flag, then the
 * environment, then the stored context.
 */
#include "commands/shared/ids.h"
#include "commands/shared/path_segment.h"

#include "cli/command.h"
#include "store/config.h"
#include "store/store_fixture.h"

namespace zelk::commands {
namespace {

using store::testing::StoreTest;
using namespace store;

TEST(CLIIDs, RequiredIDChecksKindAndForm) {
    struct Case {
        std::string name, id, want, error;
    };
    // A client id here is cli_ plus 16 characters. With 15, or with a dot as the 16th, the form is
    // refused; another kind's prefix gets its own error code. Outer spaces are trimmed first, so a
    // blank id counts as missing. The name adapter maps to no kind, so its ids are not checked for
    // form.
    const std::vector<Case> cases = {
        {"client", " cli_0123456789abcdef ", "cli_0123456789abcdef", ""},
        {"client", "cli_0123456789abcde", "",
         "client id is invalid: zelk_invalid_request: Invalid ZELK id. (invalid_id)"},
        {"client", "cli_0123456789abcde.", "",
         "client id is invalid: zelk_invalid_request: Invalid ZELK id. (invalid_id)"},
        {"client", "api_0123456789abcdef", "",
         "client id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)"},
        {"client", "  ", "", "client id is required"},
        {"before-id", "aud_0123456789abcdef", "aud_0123456789abcdef", ""},
        {"api-instance", "api_0123456789abcdef", "api_0123456789abcdef", ""},
        {"adapter", "anything at all", "anything at all", ""},
    };
    for (const auto& c : cases) {
        auto r = requiredID(c.name, c.id);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << c.id << ": " << r.error().message();
            EXPECT_EQ(*r, c.want);
        } else {
            ASSERT_FALSE(r.ok()) << c.id;
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
    // For an optional id, blank text means not given and passes.
    EXPECT_TRUE(validateOptionalCLIID("team", "  ").ok());
    EXPECT_FALSE(validateOptionalCLIID("team", " tea_0123456789abcdef").ok());
    EXPECT_EQ(cliIDKind("credential-group"), domain::IDKind::CredentialGroup);
    EXPECT_FALSE(cliIDKind("adapter").has_value());
}

TEST(CLIIDs, PathSegmentIDRefusesEmptyAndDotSegments) {
    struct Case {
        std::string id, error;
    };
    // Only a segment that is exactly one or two dots is refused, because URL handling resolves
    // those as path steps. Dots inside longer text are ordinary characters.
    const std::vector<Case> cases = {
        {"", "adapter id is required"},
        {"  ", "adapter id is required"},
        {".", "adapter id is invalid: \".\" is not an id"},
        {"..", "adapter id is invalid: \"..\" is not an id"},
        {"...", ""},
        {"a..b", ""},
        {"../x", ""},  // one segment once escaped
        {"http", ""},
    };
    for (const auto& c : cases) {
        Status st = checkPathSegmentID("adapter", c.id);
        if (c.error.empty()) {
            EXPECT_TRUE(st.ok()) << c.id << ": " << st.error().message();
        } else {
            ASSERT_FALSE(st.ok()) << c.id;
            EXPECT_EQ(st.error().message(), c.error);
        }
    }
}

TEST(CLIIDs, FlagWinsOverArgument) {
    const std::vector<std::string> args = {"cli_aaaaaaaaaaaaaaaa"};
    EXPECT_EQ(*idFromFlagOrArg("client", " cli_bbbbbbbbbbbbbbbb ", args, 0), "cli_bbbbbbbbbbbbbbbb");
    // A blank flag counts as not given, so the argument is used.
    EXPECT_EQ(*idFromFlagOrArg("client", " ", args, 0), "cli_aaaaaaaaaaaaaaaa");
    // Index 1 lies past the single argument; that is reported as a missing id, not read out of
    // bounds.
    EXPECT_EQ(idFromFlagOrArg("client", "", args, 1).error().message(), "client id is required");
}

TEST(CLIIDs, OwnerFlag) {
    cli::Command cmd;
    std::string team;
    commands::addOwnerFlag(cmd, &team);
    const cli::Flag* flag = cmd.flags().find("team");
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->shorthand, 'T');
    EXPECT_EQ(flag->usage, "Team id; overrides the selected Team for this command");
}

// Each step adds or changes one source and leaves the others in place, so the result shows which
// one takes precedence. Settings are built anew for each check so that the change is seen.
TEST_F(StoreTest, TeamDefaultPrecedence) {
    CLIConfigFileData config = defaultCLIConfig();
    config.servers["default"].url = "https://cp.example.com";
    config.contexts["default"].teamID = " team_fromcontext00000 ";
    ASSERT_TRUE(writeCLIConfig(ctx, config).ok());

    EXPECT_EQ(teamDefault(settings()), "team_fromcontext00000");
    env["ZELK_API_BASE"] = "https://other.example.com";  // the context's Team is not used elsewhere
    EXPECT_EQ(teamDefault(settings()), "");
    // The trailing slash does not make this a different server from the one in the config, so the
    // context's Team applies again.
    env["ZELK_API_BASE"] = "https://cp.example.com/";
    EXPECT_EQ(teamDefault(settings()), "team_fromcontext00000");
    env["ZELK_TEAM_ID"] = " team_fromenv ";
    EXPECT_EQ(teamDefault(settings()), "team_fromenv");
    ctx.flags.team = "team_fromflag";
    EXPECT_EQ(teamDefault(settings()), "team_fromflag");
}

}  // namespace
}  // namespace zelk::commands
