/*
 * Checks the assembled zelk command line from the outside: help text, unknown commands and flags,
 * global flags and exit codes. Most tests go through CommandRunner, which returns the exit code
 * with the output and error text. GlobalFlagsReachTheContext builds the root itself so that it can
 * inspect the Context the flags write to, and the last test repeats key cases against the real
 * binary.
 */
#include <gtest/gtest.h>

#include "app/root.h"
#include "app/run.h"

#include <sstream>
#include "support/runner.h"

using zelk::testing::CommandRunner;
using zelk::testing::runBinary;
using zelk::testing::RunResult;

namespace {

// Returns the offset so that two calls can be compared for order; called alone, it only checks
// presence. A miss is recorded without stopping the test, and npos is then returned.
size_t at(const std::string& text, const std::string& part) {
    const auto pos = text.find(part);
    EXPECT_NE(pos, std::string::npos) << "missing: " << part;
    return pos;
}

}  // namespace

TEST(Root, BareRootAndGroupsPrintHelp) {
    CommandRunner r;
    RunResult root = r.run({});
    EXPECT_EQ(root.exitCode, 0);
    EXPECT_EQ(root.err, "");
    // rfind with position 0 can match only at the start, so this is a prefix check that does not
    // scan the whole text.
    EXPECT_EQ(root.out.rfind("zelk manages API Instances", 0), 0u);
    // Sorted by name, whatever the order of construction.
    EXPECT_LT(at(root.out, "\n  access-log "), at(root.out, "\n  adapter "));
    // The space after "api" matters: without it the search would also match the "api-key" line.
    EXPECT_LT(at(root.out, "\n  api "), at(root.out, "\n  api-key "));
    at(root.out, "The --allowed-method value is a setup hint. Attach a Policy to enforce methods.");
    at(root.out, "  -o, --output string    output format: human or json (default \"human\")\n");
    // The completion command must work when called but stay out of the help listing.
    EXPECT_EQ(root.out.find("__complete"), std::string::npos);

    RunResult context = r.run({"context"});
    RunResult alias = r.run({"ctx"});
    EXPECT_EQ(context.exitCode, 0);
    EXPECT_EQ(context.out.rfind("Manage server, account, and Team contexts\n\nUsage:\n  zelk context [flags]\n", 0), 0u)
        << context.out;
    // An alias prints the same help as the real name, including the usage line with "zelk
    // context".
    EXPECT_EQ(alias.out, context.out);
    EXPECT_EQ(r.run({"--help"}).out, root.out);
}

TEST(Root, EveryTopLevelGroupIsRegistered) {
    CommandRunner r;
    for (const char* name : {"api-key", "context", "team", "adapter", "api", "policy", "client", "audit", "access-log",
                             "alog", "usage", "billing"}) {
        RunResult res = r.run({name});
        EXPECT_EQ(res.exitCode, 0) << name;
        EXPECT_NE(res.out.find("Usage:\n"), std::string::npos) << name;
    }
}

TEST(Root, UnknownCommandsAndFlags) {
    CommandRunner r;
    // Each expected text is the whole of stderr, final newline included. "ctz" finds context
    // through its alias ctx, one edit away, while tokens that look like secrets are neither echoed
    // nor given a suggestion.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"contxt"}, "unknown command \"contxt\" for \"zelk\"\n\nDid you mean?\n  zelk context\n"},
        {{"ctz"}, "unknown command \"ctz\" for \"zelk\"\n\nDid you mean?\n  zelk context\n"},
        {{"zelk_sess_abcdef"}, "unknown command \"<redacted>\" for \"zelk\"\n"},
        {{"context", "Sk_live_abc"}, "unknown command \"<redacted>\" for \"zelk context\"\n"},
        {{"completion", "bash", "extra"}, "unknown command \"extra\" for \"zelk completion bash\"\n"},
        {{"--servr", "x"}, "unknown flag: --servr\n\nDid you mean?\n  zelk --server\n"},
        {{"context", "--outptu", "json"}, "unknown flag: --outptu\n\nDid you mean?\n  zelk context --output\n"},
        {{"context", "--zelk_0123456789"}, "unknown flag: --zelk_0123456789\n"},
        {{"-x"}, "unknown shorthand flag: \"x\" in \"-x\"\n"},
        {{"--output"}, "flag needs an argument: --output\n"},
    };
    for (const auto& [args, err] : cases) {
        RunResult res = r.run(args);
        EXPECT_EQ(res.exitCode, 1) << ::testing::PrintToString(args);
        // Errors leave stdout empty, so a script reading the output never sees a message there.
        EXPECT_EQ(res.out, "") << ::testing::PrintToString(args);
        EXPECT_EQ(res.err, err) << ::testing::PrintToString(args);
    }
}

TEST(Root, GlobalFlagsReachTheContext) {
    zelk::Context ctx;
    // Building the tree binds the flags to ctx.flags and writes their defaults there, before
    // anything is parsed.
    auto root = zelk::app::newRootCommand(ctx);
    EXPECT_EQ(ctx.flags.output, "human");
    ctx.flags.quiet = true;  // a previous run's values are reset by the next build
    root = zelk::app::newRootCommand(ctx);
    EXPECT_FALSE(ctx.flags.quiet);

    std::ostringstream out, err;
    ctx.out = &out;
    ctx.err = &err;
    // Mixes the accepted spellings: a value as the next word, after "=", after a shorthand letter,
    // and glued to the letter as in "-ojson". All of them stand after the subcommand, although the
    // flags belong to the root.
    auto s = zelk::cli::execute(*root, ctx,
                                {"context", "--server", "https://cp.example", "--config=/tmp/c.json", "-C", "prod",
                                 "-T", "team_1", "-ojson", "--quiet", "--debug"});
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(ctx.flags.server, "https://cp.example");
    EXPECT_EQ(ctx.flags.config, "/tmp/c.json");
    EXPECT_EQ(ctx.flags.context, "prod");
    EXPECT_EQ(ctx.flags.team, "team_1");
    EXPECT_EQ(ctx.flags.output, "json");
    EXPECT_TRUE(ctx.flags.quiet);
    EXPECT_TRUE(ctx.flags.debug);
}

TEST(Root, DebugFlagChangesNothing) {
    CommandRunner r;
    // Covers a command that succeeds, an unknown command, a help request and a flag error.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"context"}, {"contxt"}, {"help", "api"}, {"--servr"}}) {
        RunResult plain = r.run(args);
        std::vector<std::string> withDebug = args;
        withDebug.push_back("--debug");
        RunResult debug = r.run(withDebug);
        EXPECT_EQ(plain.exitCode, debug.exitCode);
        EXPECT_EQ(plain.out, debug.out);
        EXPECT_EQ(plain.err, debug.err);
    }
}

TEST(Entry, CancellationExitsZeroSilently) {
    CommandRunner r;
    std::ostringstream err;
    zelk::Context ctx;
    ctx.err = &err;
    // Wrapping must not hide the cancellation: the error still has to be recognised under its
    // added "poll" context.
    EXPECT_EQ(zelk::app::exitStatus(ctx, zelk::Error::cancelled().wrap("poll")), 0);
    EXPECT_EQ(zelk::app::exitStatus(ctx, zelk::Status{}), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(zelk::app::exitStatus(ctx, zelk::Error("boom")), 1);
    // The stream is shared by all the calls, so an exact match also shows that nothing else was
    // written before "boom".
    EXPECT_EQ(err.str(), "boom\n");
}

TEST(Entry, RealBinaryExitCodesAndStreams) {
    RunResult help = runBinary({}, {});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("Available Commands:"), std::string::npos);

    // Expects the same text as the in-process test, which shows that the binary's own entry point
    // adds nothing to it.
    RunResult bad = runBinary({"contxt"}, {});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "unknown command \"contxt\" for \"zelk\"\n\nDid you mean?\n  zelk context\n");

    RunResult script = runBinary({"completion", "bash"}, {});
    EXPECT_EQ(script.exitCode, 0);
    EXPECT_NE(script.out.find("complete -o default -F __zelk_complete zelk"), std::string::npos);
}
