/*
 * Pins down how mistyped commands and flags are matched and worded. The scoring functions are
 * tested first, then the check that keeps secrets out of messages, and then the full messages
 * built from both on a small zelk tree. The tree deliberately holds hidden, deprecated and
 * unsorted children to test what is left out and how the rest are ordered.
 */
#include "cli/suggestions.h"

#include <gtest/gtest.h>

using namespace zelk;
using namespace zelk::cli;

namespace {

std::unique_ptr<Command> leaf(std::string use, std::vector<std::string> aliases = {}) {
    auto c = std::make_unique<Command>();
    c->use = std::move(use);
    c->aliases = std::move(aliases);
    // Does nothing and succeeds; these tests look only at names and messages and never run a leaf.
    c->run = [](Context&, Command&, const Args&) -> Status { return {}; };
    return c;
}

// zelk with children added in an order that is not sorted.
std::unique_ptr<Command> tree() {
    auto root = std::make_unique<Command>();
    root->use = "zelk";
    commandGroup(*root);
    root->persistentFlags();
    // Static because the flags keep pointers to these strings after the function has returned. All
    // trees built here share them.
    static std::string server, output, team;
    root->persistentFlags().addString(&server, "server", 0, "", "Control Plane base URL");
    root->persistentFlags().addString(&output, "output", 'o', "human", "output");
    root->persistentFlags().addString(&team, "team", 'T', "", "team");
    auto context = std::make_unique<Command>();
    context->use = "context";
    context->aliases = {"ctx"};
    commandGroup(*context);
    context->add(leaf("set NAME"));
    context->add(leaf("list", {"ls"}));
    context->add(leaf("show"));
    root->add(std::move(context));
    root->add(leaf("client"));
    root->add(leaf("audit"));
    // Close to "context" on purpose. This one and "contexts" below are both two edits from
    // "contxt", so they would be suggested if they were not filtered out.
    auto hidden = leaf("contest");
    hidden->hidden = true;
    root->add(std::move(hidden));
    auto deprecated = leaf("contexts");
    deprecated->deprecated = "gone";
    root->add(std::move(deprecated));
    root->add(leaf("help"));
    configureCommandSuggestions(*root);
    return root;
}

std::string errorOf(const Status& s) { return s.ok() ? "<ok>" : s.error().message(); }

}  // namespace

TEST(Suggestions, ScoresAndDistance) {
    // The score is 0 when either word is a prefix of the other, after trimming and ignoring case,
    // which is why "contexts" against " Context " also gives 0. Otherwise it is the edit distance:
    // "contxt" lacks one letter.
    EXPECT_EQ(fuzzyNameScore("ctx", "ctx"), 0);
    EXPECT_EQ(fuzzyNameScore("cont", "context"), 0);
    EXPECT_EQ(fuzzyNameScore("contexts", " Context "), 0);
    EXPECT_EQ(fuzzyNameScore("contxt", "context"), 1);
    // Three edits: k to s, e to i, and a g added at the end.
    EXPECT_EQ(levenshteinDistance("kitten", "sitting"), 3);
    EXPECT_EQ(levenshteinDistance("", "abc"), 3);
    EXPECT_EQ(levenshteinDistance("héllo", "hello"), 1);  // code points, not bytes
    EXPECT_EQ(levenshteinDistance("日本", "日本語"), 1);
}

TEST(Suggestions, SecretLookingTokens) {
    // Three separate rules apply. Anything longer than 64 characters counts as secret, whatever it
    // holds. Known prefixes count after trimming and in either case. From 32 characters on, a word
    // made only of letters, digits, "-" and "_" counts, so one dot or invalid byte clears a
    // 34-character word, and "skate" passes because it lacks the full prefix.
    const std::vector<std::pair<std::string, bool>> cases = {
        {std::string(65, '.'), true},
        {std::string(64, '.'), false},
        {"zelk_x", true},
        {"ZELK_live_1", true},
        {"  bearer_abc  ", true},
        {"sk_live_123", true},
        {"SK_test_1", true},
        {std::string(40, 'a') + "0-_", true},
        {std::string(32, 'a'), true},
        {std::string(31, 'a'), false},
        {std::string(34, 'a') + "é", true},  // Unicode letters count
        {std::string(33, 'a') + ".", false},
        {std::string(33, 'a') + "\xff", false},
        {"context", false},
        {"skate", false},
    };
    for (const auto& [token, secret] : cases) EXPECT_EQ(secretLookingCommandToken(token), secret) << token;
}

TEST(Suggestions, UnknownCommandMessages) {
    auto root = tree();
    // Points into the tree, so root has to stay alive for as long as the cases are used.
    Command& context = *root->findChild("context");
    // "ctz" is one edit from the alias ctx, yet the suggestion shows the real name. For "lst" the
    // closer list comes before set, which is two edits away. Further words are repeated in each
    // suggestion so that it can be copied, except those that look like secrets.
    const std::vector<std::tuple<const Command*, Args, std::string>> cases = {
        {root.get(), {"contxt"}, "unknown command \"contxt\" for \"zelk\"\n\nDid you mean?\n  zelk context"},
        {root.get(), {"ctz"}, "unknown command \"ctz\" for \"zelk\"\n\nDid you mean?\n  zelk context"},
        {&context,
         {"lst", "extra", "words"},
         "unknown command \"lst\" for \"zelk context\"\n\nDid you mean?\n  zelk context list extra words\n"
         "  zelk context set extra words"},
        {&context,
         {"lst", "zelk_live_secret"},
         "unknown command \"lst\" for \"zelk context\"\n\nDid you mean?\n  zelk context list <redacted>\n"
         "  zelk context set <redacted>"},
        {root.get(), {std::string(40, 'a')}, "unknown command \"<redacted>\" for \"zelk\""},
        {root.get(), {"Zelk_context"}, "unknown command \"<redacted>\" for \"zelk\""},
        {root.get(), {"  xyzzy  "}, "unknown command \"xyzzy\" for \"zelk\""},
        // Hidden, deprecated and help commands are never suggested.
        {root.get(), {"hel"}, "unknown command \"hel\" for \"zelk\""},
    };
    for (const auto& [cmd, args, message] : cases) {
        EXPECT_EQ(errorOf(commandGroupArgs(*cmd, args)), message) << ::testing::PrintToString(args);
    }
    // A group called without any words is not an error; only an unknown word is.
    EXPECT_TRUE(commandGroupArgs(*root, {}).ok());
}

TEST(Suggestions, ThresholdOrderAndLimit) {
    auto root = std::make_unique<Command>();
    root->use = "zelk";
    // The first four names differ in their last letter alone, so they tie and the limit of three
    // decides. The long name is matched against a 14-character word with three letters changed,
    // which the wider threshold still accepts.
    for (const char* n : {"abcd", "abce", "abcf", "abcg", "policy-binding"}) root->add(leaf(n));
    // Four children at distance 1: the first three by name.
    EXPECT_EQ(fuzzyChildSuggestions(*root, "abcx"), (std::vector<std::string>{"abcd", "abce", "abcf"}));
    // Ten or more characters allow three edits; fewer allow two.
    EXPECT_EQ(fuzzyChildSuggestions(*root, "poXicy-biXdiXg"), (std::vector<std::string>{"policy-binding"}));
    // Needs three edits to reach any of the four names, one more than a four-character word is
    // allowed.
    EXPECT_TRUE(fuzzyChildSuggestions(*root, "xbxx").empty());
    // Two edits, just within the threshold, and the tie is again settled by name.
    EXPECT_EQ(fuzzyChildSuggestions(*root, "xbcx"), (std::vector<std::string>{"abcd", "abce", "abcf"}));
    // Blank input has to be caught early: once trimmed it is empty, and an empty word would be a
    // prefix of every name.
    EXPECT_TRUE(fuzzyChildSuggestions(*root, "   ").empty());
    // A prefix scores 0 however long the word is, and a huge word stays cheap.
    EXPECT_EQ(fuzzyChildSuggestions(*root, "ABCD" + std::string(1 << 20, 'z')), (std::vector<std::string>{"abcd"}));
}

TEST(Suggestions, UnknownFlagMessages) {
    auto root = tree();
    // This command has no flags of its own, so each match comes from the root's persistent flags,
    // while the suggested line carries the path of the command that was called.
    Command& set = *root->findChild("context")->findChild("set");
    // Only an unknown long flag with a close match gains a suggestion. Messages about shorthands
    // or missing values come back unchanged, as do a bare "--" and a name that looks like a
    // secret.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"unknown flag: --servr", "unknown flag: --servr\n\nDid you mean?\n  zelk context set --server"},
        {"unknown flag: --zelk_secret", "unknown flag: --zelk_secret"},
        {"unknown flag: --", "unknown flag: --"},
        {"unknown flag: --qqqqqq", "unknown flag: --qqqqqq"},
        {"unknown shorthand flag: \"x\" in \"-x\"", "unknown shorthand flag: \"x\" in \"-x\""},
        {"flag needs an argument: --server", "flag needs an argument: --server"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(commandFlagSuggestionError(set, Error(in)).message(), out) << in;
    // Shorthand letters are never suggested; three close long names in name order.
    EXPECT_EQ(fuzzyFlagSuggestions(set, "t"), (std::vector<std::string>{"team"}));
}

TEST(Suggestions, ConfigureSortsAndHooksEveryCommand) {
    auto root = tree();
    std::vector<std::string> names;
    // Sorting includes hidden and deprecated children; they are left out only when suggestions are
    // made.
    for (const auto& c : root->children()) names.push_back(c->name());
    EXPECT_EQ(names, (std::vector<std::string>{"audit", "client", "contest", "context", "contexts", "help"}));
    const Command& set = *root->findChild("ctx")->findChild("set");
    // set lies two levels down, so the hook being there shows that the configuration goes through
    // the whole tree and not just the root's children.
    ASSERT_TRUE(set.flagErrorHook);
    EXPECT_EQ(set.suggestionDistance, 2);
}
