/*
 * Tests shell completion at three levels. completeWords is called directly on the real command
 * tree, the hidden __complete command is run for its printed protocol, and the generated script is
 * loaded into a real bash. The last word typed is the one being completed, and the words before it
 * decide what fits.
 */
#include "cli/completion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/root.h"
#include "support/runner.h"

using namespace zelk;
using namespace zelk::cli;

namespace {

// Candidate words without their descriptions.
std::vector<std::string> words(Command& root, const Args& typed) {
    std::vector<std::string> out;
    // A candidate without a tab is kept whole, since find then returns npos and substr takes
    // everything.
    for (const auto& c : completeWords(root, typed).candidates) out.push_back(c.substr(0, c.find('\t')));
    return out;
}

// Adds the default commands on top of the application's own, which the help and completion cases
// rely on. The flags are bound to ctx, so it must outlive the tree.
std::unique_ptr<Command> realRoot(Context& ctx) {
    auto root = app::newRootCommand(ctx);
    addDefaultCommands(*root);
    return root;
}

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

TEST(Completion, CandidatesFollowTheTree) {
    Context ctx;
    auto root = realRoot(ctx);
    using V = std::vector<std::string>;
    EXPECT_EQ(words(*root, {"con"}), (V{"context"}));
    EXPECT_EQ(words(*root, {"ct"}), (V{"ctx"}));  // an alias when only it fits
    EXPECT_EQ(words(*root, {"a"}), (V{"access-log", "adapter", "api", "api-key", "audit"}));
    EXPECT_EQ(words(*root, {"context", "--ser"}), (V{"--server"}));
    EXPECT_EQ(words(*root, {"ctx", "-"}).size(), 12u);  // 8 long forms of visible flags + -C -T -o -h
    EXPECT_EQ(words(*root, {"--output", ""}), (V{"human", "json"}));
    EXPECT_EQ(words(*root, {"-o", "j"}), (V{"json"}));
    EXPECT_EQ(words(*root, {"--output=j"}), (V{"--output=json"}));
    EXPECT_EQ(words(*root, {"--output", "json", "cont"}), (V{"context"}));
    EXPECT_EQ(words(*root, {"help", "cont"}), (V{"context"}));
    EXPECT_EQ(words(*root, {"completion", "b"}), (V{"bash"}));
    EXPECT_TRUE(words(*root, {"__"}).empty());  // the hidden command stays hidden
    EXPECT_TRUE(words(*root, {"--", "-"}).empty());
    EXPECT_EQ(completeWords(*root, {"completion", ""}).directive, kCompleteNoFileComp);
    EXPECT_EQ(completeWords(*root, {"--server", ""}).directive, kCompleteDefault);
}

TEST(Completion, HiddenCommandPrintsCandidatesAndDirective) {
    zelk::testing::CommandRunner r;
    auto res = r.run({"__complete", "ctx", "--outp"});
    EXPECT_EQ(res.exitCode, 0);
    // One line per candidate, with a tab before its description, then a line with a colon and the
    // directive number.
    EXPECT_EQ(res.out, "--output\toutput format: human or json\n:4\n");
}

TEST(Completion, BashScriptCompletesInARealShell) {
    if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "bash is not installed";
    const std::filesystem::path bin = std::filesystem::path(ZELK_BINARY_PATH).parent_path();
    // The registration printed by "complete -p" comes first in the output. read drops a trailing
    // blank, so an empty word is added by hand when the line ends in a space; otherwise the
    // previous word would be completed. A false test in that && list does not trip "set -e".
    auto complete = [&](const std::string& line) {
        // The completion function sees the words of `line`, the cursor on the last one.
        const std::string script =
            "set -e\n"
            "export PATH=" +
            shellQuote(bin.string()) +
            ":$PATH\n"
            "source <(zelk completion bash)\n"
            "complete -p zelk\n"
            "read -ra COMP_WORDS <<< " +
            shellQuote(line) +
            "\n"
            "[[ " +
            shellQuote(line) +
            " == *' ' ]] && COMP_WORDS+=('')\n"
            "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
            "__zelk_complete\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        // The script is quoted a second time for the shell that popen starts. Merging stderr puts
        // any bash error into the compared text.
        const std::string cmd = "bash -c " + shellQuote(script) + " 2>&1";
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        if (p == nullptr) return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
    };
    const std::string registered = "complete -o default -F __zelk_complete zelk\n";
    EXPECT_EQ(complete("zelk con"), registered + "context\n");
    EXPECT_EQ(complete("zelk context --ser"), registered + "--server\n");
    EXPECT_EQ(complete("zelk -o "), registered + "human\njson\n");
    EXPECT_EQ(complete("zelk alo"), registered + "alog\n");
    // As bash splits "--output=j" at the "=".
    EXPECT_EQ(complete("zelk --output = j"), registered + "json\n");
    // Here the words are --output, "=" and an empty one, so plain values come back, not the
    // "--output=json" form expected above.
    EXPECT_EQ(complete("zelk ctx --output = "), registered + "human\njson\n");
}
