/*
 * Exercises the command framework on a small made-up tree instead of the real zelk commands. Tree
 * binds each flag to one of its own fields and its handlers record what ran, so a test calls exec
 * and then reads the fields, the captured streams or the returned Status. The cases cover parsing,
 * argument checks, help layout, durations, odd input and children that are built late. Tests
 * mostly build a new Tree for each case, since parsed values stay in the fields.
 */
#include "cli/command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/suggestions.h"

using namespace zelk;
using namespace zelk::cli;
using namespace std::chrono_literals;

namespace {

// A small tree: prog (persistent --server, -o/--output, -q/--quiet, -v/--verbose, -T/--team)
// with a leaf `run NAME` and a group `grp` holding `leaf`.
struct Tree {
    // The flags keep pointers to these fields and the handlers capture the Tree, so a Tree must
    // stay where it was built for as long as its commands are used.
    std::string server, output, team, runTeam, hiddenValue, oldValue;
    bool quiet = false, verbose = false;
    int64_t count = 0;
    std::chrono::nanoseconds ttl{};
    std::vector<std::string> tags;
    // Set only by the handlers. An empty ranCommand therefore means that parsing, checking or help
    // ended the call before any command ran.
    Args ranWith;
    std::string ranCommand;
    std::unique_ptr<Command> root;
    // Points into the tree owned by root; it lets tests change or query the leaf directly.
    Command* run = nullptr;

    std::ostringstream out, err;
    Context ctx;

    Tree() {
        ctx.out = &out;
        ctx.err = &err;
        root = std::make_unique<Command>();
        root->use = "prog";
        root->shortText = "A test program";
        commandGroup(*root);
        auto& pf = root->persistentFlags();
        // The third argument is the shorthand letter, and 0 means that the flag has none.
        pf.addString(&server, "server", 0, "", "server URL");
        pf.addString(&output, "output", 'o', "human", "output format");
        pf.addString(&team, "team", 'T', "", "team id");
        pf.addBool(&quiet, "quiet", 'q', false, "quiet");
        pf.addBool(&verbose, "verbose", 'v', false, "verbose");

        auto leaf = std::make_unique<Command>();
        leaf->use = "run NAME";
        leaf->shortText = "Run something";
        leaf->aliases = {"r"};
        leaf->example = "  prog run demo --count 2";
        leaf->args = maximumNArgs(1);
        leaf->run = [this](Context&, Command& self, const Args& args) -> Status {
            ranWith = args;
            ranCommand = self.commandPath();
            return {};
        };
        auto& f = leaf->flags();
        f.addInt64(&count, "count", 'n', 0, "how many");
        f.addDuration(&ttl, "ttl", 0, 2h, "time to live");
        f.addStringArray(&tags, "tag", 0, "tag to add; repeatable");
        // Takes the same name and letter as the root's persistent flag on purpose, so that tests
        // can show the local one winning.
        f.addString(&runTeam, "team", 'T', "", "owner team");
        // The add call returns the new flag, which allows its attributes to be set in place. This
        // flag and the deprecated one below must both be missing from the help text.
        f.addString(&hiddenValue, "secret-mode", 0, "", "hidden").hidden = true;
        f.addString(&oldValue, "old", 0, "", "old flag").deprecated = "use --count instead";
        run = &root->add(std::move(leaf));

        auto grp = std::make_unique<Command>();
        grp->use = "grp";
        grp->shortText = "A group";
        commandGroup(*grp);
        auto inner = std::make_unique<Command>();
        inner->use = "leaf";
        inner->shortText = "A leaf";
        inner->args = noArgs();
        inner->run = [this](Context&, Command& self, const Args&) -> Status {
            ranCommand = self.commandPath();
            return {};
        };
        grp->add(std::move(inner));
        root->add(std::move(grp));
        // Runs once the tree is complete, so that it reaches every command added above.
        configureCommandSuggestions(*root);
    }

    Status exec(const Args& args) { return execute(*root, ctx, args); }
};

// Gives success a text of its own, so a call that wrongly succeeds shows up as a readable mismatch
// against the expected message.
std::string errorOf(const Status& s) { return s.ok() ? "<ok>" : s.error().message(); }

}  // namespace

TEST(CommandParse, FlagFormsAndPositionals) {
    struct Case {
        Args args;
        std::string output;
        int64_t count;
        bool quiet, verbose;
        Args positionals;
    };
    // In "-qvojson" q and v take no value, so parsing goes on to o, which takes the remaining
    // "json". After -n, "-5" is a value and not a flag. A lone "-" is positional, "--" ends the
    // flags, and of two --verbose uses the last one wins.
    const std::vector<Case> cases = {
        {{"run", "--count=3", "x"}, "human", 3, false, false, {"x"}},
        {{"run", "--count", "3"}, "human", 3, false, false, {}},
        {{"-o", "json", "run"}, "json", 0, false, false, {}},
        {{"--output=json", "r"}, "json", 0, false, false, {}},
        {{"run", "-ojson"}, "json", 0, false, false, {}},
        {{"run", "-o=json"}, "json", 0, false, false, {}},
        {{"run", "-qv"}, "human", 0, true, true, {}},
        {{"run", "-qvojson"}, "json", 0, true, true, {}},
        {{"run", "x", "--quiet", "-n", "-5"}, "human", -5, true, false, {"x"}},
        {{"run", "--", "--count"}, "human", 0, false, false, {"--count"}},
        {{"run", "-", "--quiet=false"}, "human", 0, false, false, {"-"}},
        {{"run", "--verbose=true", "--verbose=0"}, "human", 0, false, false, {}},
    };
    for (const auto& c : cases) {
        Tree t;
        auto s = t.exec(c.args);
        ASSERT_TRUE(s.ok()) << ::testing::PrintToString(c.args) << ": " << errorOf(s);
        // Holds for the "r" cases too: the path is made from the command's name, not from the
        // alias typed.
        EXPECT_EQ(t.ranCommand, "prog run") << ::testing::PrintToString(c.args);
        EXPECT_EQ(t.output, c.output) << ::testing::PrintToString(c.args);
        EXPECT_EQ(t.count, c.count) << ::testing::PrintToString(c.args);
        EXPECT_EQ(t.quiet, c.quiet) << ::testing::PrintToString(c.args);
        EXPECT_EQ(t.verbose, c.verbose) << ::testing::PrintToString(c.args);
        EXPECT_EQ(t.ranWith, c.positionals) << ::testing::PrintToString(c.args);
    }
}

TEST(CommandParse, TypedValuesChangedMarksAndShadowing) {
    Tree t;
    // A string array keeps each use whole, so "b,c" stays one tag; the string slice flags tested
    // further down split at commas.
    ASSERT_TRUE(t.exec({"run", "--ttl", "1m30s", "--tag", "a", "--tag=b,c", "-T", "team_local"}).ok());
    EXPECT_EQ(t.ttl, 90s);
    EXPECT_EQ(t.tags, (std::vector<std::string>{"a", "b,c"}));
    // The command's own --team/-T takes the value; the global one keeps its default.
    EXPECT_EQ(t.runTeam, "team_local");
    EXPECT_EQ(t.team, "");
    EXPECT_TRUE(t.run->flagChanged("ttl"));
    EXPECT_TRUE(t.run->flagChanged("team"));
    EXPECT_FALSE(t.run->flagChanged("count"));
    EXPECT_FALSE(t.run->flagChanged("server"));
    // Asking about a flag that does not exist answers false instead of failing.
    EXPECT_FALSE(t.run->flagChanged("no-such-flag"));

    // This leaf has no --team of its own, so the same -T now reaches the root's field.
    Tree g;
    ASSERT_TRUE(g.exec({"grp", "leaf", "-T", "team_global"}).ok());
    EXPECT_EQ(g.team, "team_global");
}

TEST(CommandParse, FlagErrorsAreOneLine) {
    // An unknown flag is named without its "=value" part. The 20-digit count exceeds the largest
    // int64_t, 9223372036854775807, and gets a different message from text that is no number. For
    // "-zelk_live_abc" the letter z is still named, but the word it came from is redacted.
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"run", "--nope"}, "unknown flag: --nope"},
        {{"run", "--nope=1"}, "unknown flag: --nope"},
        {{"run", "-z"}, "unknown shorthand flag: \"z\" in \"-z\""},
        {{"run", "-qz"}, "unknown shorthand flag: \"z\" in \"-qz\""},
        {{"run", "--count"}, "flag needs an argument: --count"},
        {{"run", "-o"}, "flag needs an argument: \"o\" in \"-o\""},
        {{"run", "--count", "abc"}, "invalid argument \"abc\" for \"-n, --count\" flag: not a whole number"},
        {{"run", "--count=99999999999999999999"},
         "invalid argument \"99999999999999999999\" for \"-n, --count\" flag: value out of range"},
        {{"run", "--ttl", "5"}, "invalid argument \"5\" for \"--ttl\" flag: time: missing unit in duration \"5\""},
        // Pasted secrets are not echoed.
        {{"run", "--count", "zelk_live_abc"},
         "invalid argument \"<redacted>\" for \"-n, --count\" flag: not a whole number"},
        {{"run", "-zelk_live_abc"}, "unknown shorthand flag: \"z\" in \"-<redacted>\""},
        {{"run", "--quiet=maybe"},
         "invalid argument \"maybe\" for \"-q, --quiet\" flag: not a boolean (use true or false)"},
    };
    for (const auto& [args, message] : cases) {
        Tree t;
        EXPECT_EQ(errorOf(t.exec(args)), message) << ::testing::PrintToString(args);
        // A flag error has to stop the call before the handler runs.
        EXPECT_TRUE(t.ranCommand.empty());
    }
}

TEST(CommandParse, DeprecatedFlagWarnsAndStillSets) {
    Tree t;
    ASSERT_TRUE(t.exec({"run", "--old", "v"}).ok());
    EXPECT_EQ(t.oldValue, "v");
    // The warning goes to the error stream and the call still succeeds, so existing scripts keep
    // working and their output is unchanged.
    EXPECT_EQ(t.err.str(), "Flag --old has been deprecated, use --count instead\n");
}

TEST(CommandParse, ArgumentChecks) {
    Command c;
    c.use = "leaf";
    const Args two{"a", "b"};
    // Each factory returns a checker that can be called without a tree; the command passed in
    // supplies the path shown in the message.
    EXPECT_EQ(errorOf(noArgs()(c, {"extra"})), "unknown command \"extra\" for \"leaf\"");
    EXPECT_EQ(errorOf(noArgs()(c, {"zelk_live_abc"})), "unknown command \"<redacted>\" for \"leaf\"");
    EXPECT_TRUE(noArgs()(c, {}).ok());
    EXPECT_EQ(errorOf(exactArgs(1)(c, two)), "accepts 1 arg(s), received 2");
    EXPECT_EQ(errorOf(maximumNArgs(1)(c, two)), "accepts at most 1 arg(s), received 2");
    EXPECT_EQ(errorOf(minimumNArgs(3)(c, two)), "requires at least 3 arg(s), only received 2");
    EXPECT_EQ(errorOf(rangeArgs(0, 1)(c, two)), "accepts between 0 and 1 arg(s), received 2");
    EXPECT_TRUE(maximumNArgs(2)(c, two).ok());

    Tree t;
    EXPECT_EQ(errorOf(t.exec({"run", "a", "b"})), "accepts at most 1 arg(s), received 2");
    // Through the tree, the same check names the full path and not just "leaf".
    EXPECT_EQ(errorOf(t.exec({"grp", "leaf", "x"})), "unknown command \"x\" for \"prog grp leaf\"");
}

TEST(CommandParse, RequiredFlags) {
    Tree t;
    // Flags can be made required after the tree is built, because the mark is read when the
    // command is executed.
    t.run->flags().find("count")->required = true;
    t.run->flags().find("tag")->required = true;
    EXPECT_EQ(errorOf(t.exec({"run"})), "required flag(s) \"count\", \"tag\" not set");
    // A surplus argument is named before the missing flags.
    EXPECT_EQ(errorOf(t.exec({"run", "a", "b"})), "accepts at most 1 arg(s), received 2");
}

// A string slice splits every use at its commas and adds to the earlier uses; help calls it "strings".
TEST(CommandParse, StringSliceFlags) {
    struct Options {
        std::vector<std::string> ids;
        cli::FlagsGiven given;
    };
    // Static because the handler below is a lambda without captures, turned into a plain function
    // pointer by the unary plus. It can reach a static local but not an ordinary one.
    static Options seen;
    auto cmd = newCommand("pick", "Pick ids", noArgs());
    auto& opts = bindOptions(
        *cmd, +[](Context&, const Options& o, const Args&) -> Status {
            seen = o;
            return {};
        });
    cmd->flags().addStringSlice(&opts.ids, "id", 0, "id to pick");
    Context ctx;
    std::ostringstream out, err;
    ctx.out = &out;
    ctx.err = &err;
    ASSERT_TRUE(execute(*cmd, ctx, {"--id", "a,b", "--id=,c", "--id", ""}).ok());
    // "a,b" gives a and b, ",c" gives an empty item and c, and the empty value gives one empty
    // item. Empty parts are kept, and the three uses add up to five items.
    EXPECT_EQ(seen.ids, (std::vector<std::string>{"a", "b", "", "c", ""}));
    EXPECT_TRUE(seen.given.has("id"));
    EXPECT_FALSE(seen.given.has("help"));
    // Help is run on the same command afterwards, and the check searches the text, so only the one
    // flag line has to match.
    ASSERT_TRUE(execute(*cmd, ctx, {"--help"}).ok());
    EXPECT_NE(out.str().find("      --id strings   id to pick\n"), std::string::npos) << out.str();
}

TEST(CommandHelp, LeafHelpLayout) {
    Tree t;
    ASSERT_TRUE(t.exec({"run", "--help"}).ok());
    EXPECT_TRUE(t.ranCommand.empty());
    // Flags are sorted by long name, and those without a letter are indented to line up with the
    // rest. Defaults appear only when they are not the zero value, so --ttl shows 2h0m0s and
    // --count shows none. The root's --team is missing from the global list because the command's
    // own flag hides it.
    EXPECT_EQ(t.out.str(),
              "Run something\n"
              "\n"
              "Usage:\n"
              "  prog run NAME [flags]\n"
              "\n"
              "Aliases:\n"
              "  run, r\n"
              "\n"
              "Examples:\n"
              "  prog run demo --count 2\n"
              "\n"
              "Flags:\n"
              "  -n, --count int         how many\n"
              "  -h, --help              help for run\n"
              "      --tag stringArray   tag to add; repeatable\n"
              "  -T, --team string       owner team\n"
              "      --ttl duration      time to live (default 2h0m0s)\n"
              "\n"
              "Global Flags:\n"
              "  -o, --output string   output format (default \"human\")\n"
              "  -q, --quiet           quiet\n"
              "      --server string   server URL\n"
              "  -v, --verbose         verbose\n");
}

TEST(CommandHelp, SameTextThroughHelpCommandAndShorthand) {
    // Separate trees keep the three outputs apart, since each one collects its text in its own
    // stream.
    Tree a, b, c;
    ASSERT_TRUE(a.exec({"help", "grp"}).ok());
    ASSERT_TRUE(b.exec({"grp", "-h"}).ok());
    ASSERT_TRUE(c.exec({"grp"}).ok());
    EXPECT_EQ(a.out.str(), b.out.str());
    EXPECT_EQ(a.out.str(), c.out.str());
    EXPECT_NE(a.out.str().find("Available Commands:\n  leaf        A leaf\n"), std::string::npos) << a.out.str();
    EXPECT_NE(a.out.str().find("Use \"prog grp [command] --help\""), std::string::npos);

    Tree d;
    // The message names all the words asked for, not just the one that failed.
    EXPECT_EQ(errorOf(d.exec({"help", "grp", "nope"})), "unknown help topic \"grp nope\"");
}

TEST(Duration, ParseAndFormat) {
    // The last pair adds up as 3600 + 120 + 3 = 3723 seconds, followed by 4 ms, 5 us and 6 ns.
    const std::vector<std::pair<std::string, std::chrono::nanoseconds>> good = {
        {"90m", 90min}, {"1m30s", 90s},    {"1.5s", 1500ms}, {"300ms", 300ms}, {"2h", 2h},
        {"0", 0s},      {"-1.5h", -90min}, {".5s", 500ms},   {"1us", 1us},     {"1h2m3s4ms5us6ns", 3723004005006ns},
    };
    for (const auto& [text, d] : good) {
        auto parsed = parseDuration(text);
        ASSERT_TRUE(parsed.ok()) << text;
        EXPECT_EQ(*parsed, d) << text;
    }
    // A unit is required for everything except zero, so "5" fails where "0" passes. 9999999999h is
    // about 3.6e22 ns, far more than a signed 64-bit count can hold.
    for (const char* bad : {"", "5", "1x", "h", ".s", "1.2.3s", "9999999999h", "--1s"}) {
        EXPECT_FALSE(parseDuration(bad).ok()) << bad;
    }
    // Larger units keep their zero parts, as in 2h0m0s, while trailing zeros of a fraction are
    // dropped. Microseconds are written with the two UTF-8 bytes of the micro sign, although the
    // parser also takes "us".
    const std::vector<std::pair<std::chrono::nanoseconds, std::string>> shown = {
        {2h, "2h0m0s"}, {1500ms, "1.5s"},     {0s, "0s"},
        {90s, "1m30s"}, {300ms, "300ms"},     {1us, "1\xc2\xb5s"},
        {7ns, "7ns"},   {-90min, "-1h30m0s"}, {3723004005006ns, "1h2m3.004005006s"},
    };
    for (const auto& [d, text] : shown) EXPECT_EQ(formatDuration(d), text);
}

TEST(CommandParse, BadInputDoesNotCrash) {
    Tree t;
    // These bytes are not valid UTF-8. The message must show them as escapes, so that the error
    // text itself stays printable.
    const std::string invalid("\xff\xfe\xc3", 3);
    EXPECT_EQ(errorOf(t.exec({invalid})), "unknown command \"\\xff\\xfe\\xc3\" for \"prog\"");
    // About a million characters. As a command word it is redacted for its length; as a flag name
    // it is echoed, so only the first 20 characters of the message are compared.
    const std::string huge(1 << 20, 'x');
    EXPECT_EQ(errorOf(t.exec({huge})), "unknown command \"<redacted>\" for \"prog\"");
    EXPECT_EQ(errorOf(t.exec({"run", "--" + huge})).substr(0, 20), "unknown flag: --xxxx");
    EXPECT_FALSE(t.exec({"run", "-" + invalid}).ok());
}

TEST(CommandParse, FlagsBeforeTheSubcommand) {
    // A flag the search does not know yet is taken to have a value, so the command is still found.
    Tree t;
    // The flag belongs to the leaf alone, so neither prog nor grp knows it when the words are
    // first searched. It borrows t.server as its target.
    t.root->findChild("grp")->findChild("leaf")->flags().addString(&t.server, "only-here", 0, "", "");
    ASSERT_TRUE(t.exec({"grp", "--only-here", "x", "leaf"}).ok());
    EXPECT_EQ(t.ranCommand, "prog grp leaf");
    EXPECT_EQ(t.server, "x");

    Tree u;
    // Here the root knows the flags: -qv takes no value, so the word after it is not skipped,
    // while "s" and "json" are skipped as values on the way to run.
    ASSERT_TRUE(u.exec({"-qv", "--server", "s", "-o", "json", "run", "a"}).ok());
    EXPECT_EQ(u.ranCommand, "prog run");
    EXPECT_EQ(u.ranWith, Args{"a"});
}

namespace {

// Adds `lazy` to the tree: a group whose leaves `zeta` and `alpha` (out of order) are built on
// first use; `built` counts the builds.
void addLazyGroup(Tree& t, int& built) {
    auto lazy = std::make_unique<Command>();
    lazy->use = "lazy";
    lazy->shortText = "A deferred group";
    commandGroup(*lazy);
    // Both captures are references, so the counter and the Tree must outlive the group. The
    // callback may run at any later execution.
    lazy->addChildrenLater([&built, &t](Command& parent) {
        ++built;
        for (const char* name : {"zeta", "alpha"}) {
            auto leaf = std::make_unique<Command>();
            leaf->use = name;
            leaf->shortText = "A deferred leaf";
            leaf->args = noArgs();
            leaf->run = [&t](Context&, Command& self, const Args&) -> Status {
                t.ranCommand = self.commandPath();
                return {};
            };
            parent.add(std::move(leaf));
        }
    });
    t.root->add(std::move(lazy));
    // The Tree constructor configured the commands before this group existed, so the pass is
    // repeated. It must not trigger the build, or the counts below would be off.
    configureCommandSuggestions(*t.root);
}

}  // namespace

TEST(CommandTree, DeferredChildrenAreBuiltOnlyWhenReached) {
    // Declared outside the blocks, so one counter collects builds from all three trees below.
    int built = 0;
    {
        Tree t;
        addLazyGroup(t, built);
        ASSERT_TRUE(t.exec({"--help"}).ok());
        EXPECT_NE(t.out.str().find("  lazy        A deferred group"), std::string::npos) << t.out.str();
    }
    {
        Tree t;
        addLazyGroup(t, built);
        ASSERT_TRUE(t.exec({"run", "x"}).ok());
    }
    {
        Tree t;
        addLazyGroup(t, built);
        // A suggestion needs only the group's own name, so a typo next to it must not build the
        // children.
        const std::string typo = errorOf(t.exec({"lazzy"}));
        EXPECT_NE(typo.find("Did you mean?\n  prog lazy"), std::string::npos) << typo;
    }
    // Covers the root help, a run of another command and the typo together.
    EXPECT_EQ(built, 0);

    Tree t;
    addLazyGroup(t, built);
    ASSERT_TRUE(t.exec({"lazy", "alpha"}).ok());
    EXPECT_EQ(t.ranCommand, "prog lazy alpha");
    EXPECT_EQ(built, 1);
    // Built children are configured like the rest: sorted by name.
    Command* group = t.root->findChild("lazy");
    // Asserted rather than expected, because the next line indexes the list.
    ASSERT_EQ(group->children().size(), 2u);
    EXPECT_EQ(group->children()[0]->name(), "alpha");
    // Looking at the children again must not run the callback a second time.
    EXPECT_EQ(built, 1);
}
