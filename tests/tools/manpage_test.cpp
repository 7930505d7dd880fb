#include "manpages/manpage.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/root.h"
#include "cli/completion.h"

namespace zelk::manpages {
namespace {

std::map<std::string, std::string> pagesByName(const std::vector<Page>& pages) {
    std::map<std::string, std::string> byName;
    for (const auto& p : pages) EXPECT_TRUE(byName.emplace(p.fileName, p.text).second) << p.fileName;
    return byName;
}

void visit(cli::Command& cmd, const std::function<void(cli::Command&)>& fn) {
    fn(cmd);
    for (const auto& c : cmd.children()) {
        if (c->isAvailable() || c->isHelpCommand()) visit(*c, fn);
    }
}

// Every command help lists has its page, with its use line, its short text and every flag it
// accepts, local and global, with the flag's help text.
TEST(ManualPages, OnePagePerListedCommandWithItsFlags) {
    Context ctx;
    auto root = app::newRootCommand(ctx);
    cli::addDefaultCommands(*root);
    const auto pages = pagesByName(manualPages(ctx, *root, "1.2.3"));

    size_t commands = 0;
    visit(*root, [&](cli::Command& cmd) {
        ++commands;
        const auto it = pages.find(pageName(cmd) + ".1");
        ASSERT_NE(it, pages.end()) << cmd.commandPath();
        const std::string& text = it->second;
        EXPECT_NE(text.find(".SH NAME\n" + roffLine(pageName(cmd) + " - " + cmd.shortText) + "\n"), std::string::npos)
            << it->first;
        if (cmd.isRunnable()) {
            EXPECT_NE(text.find(roffLine(cmd.useLine())), std::string::npos) << it->first;
        }
        cmd.ensureHelpFlag();
        for (const cli::Flag* f : cmd.allFlags()) {
            if (!f->isVisible()) continue;
            EXPECT_NE(text.find(roffLine("--" + f->name)), std::string::npos) << it->first << " --" << f->name;
            if (f->usage.find('`') == std::string::npos && f->usage.find('\n') == std::string::npos) {
                EXPECT_NE(text.find(roffLine(f->usage)), std::string::npos) << it->first << " --" << f->name;
            }
        }
    });
    EXPECT_EQ(pages.size(), commands);
    for (const char* name :
         {"zelk.1", "zelk-context-use.1", "zelk-policy-check.1", "zelk-completion-bash.1", "zelk-help.1"}) {
        EXPECT_EQ(pages.count(name), 1u) << name;
    }
    EXPECT_EQ(pages.count("zelk-__complete.1"), 0u);
    EXPECT_NE(pages.at("zelk-context.1").find(".SH ALIASES\ncontext, ctx\n"), std::string::npos);
    EXPECT_NE(pages.at("zelk.1").find(".TH \"ZELK\" \"1\" \"\" \"zelk 1.2.3\""), std::string::npos);
}

// Text that roff would otherwise take as requests, escapes or typographic characters.
TEST(ManualPages, RoffSpecialsAreShownLiterally) {
    struct Case {
        std::string line, roff;
    };
    const Case cases[] = {
        {".zelk/config.json", "\\&.zelk/config.json"},
        {"'quoted' word", "\\&\\(aqquoted\\(aq word"},
        {"C:\\path --flag", "C:\\epath \\-\\-flag"},
        {"run `zelk`", "run \\(gazelk\\(ga"},
        {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\\[u00E9] \\[u2014] \\[u1F600]"},
        {"bad \xC3 byte\x01", "bad \\[uFFFD] byte\\[uFFFD]"},
        {"\ttabbed", "    tabbed"},
    };
    for (const auto& c : cases) EXPECT_EQ(roffLine(c.line), c.roff) << c.line;
}

// The page layout of one command: prose filled, commands and examples kept line for line,
// multi-line flag help kept, flag forms and defaults as help prints them.
TEST(ManualPages, PageLayoutFollowsTheHelpText) {
    std::string name, file;
    bool force = false;
    auto root = std::make_unique<cli::Command>();
    root->use = "prog";
    root->shortText = "A program";
    cli::commandGroup(*root);
    root->persistentFlags().addString(&name, "name", 'n', "anon", "who runs it");
    auto leaf = cli::newCommand("do <thing>", "Do a thing", cli::exactArgs(1));
    leaf->longText = "Does the thing\nin two lines.\n\n.hidden line\n- first\n- second\n\n\tprog do it\n";
    leaf->example = "  prog do x\n\n  prog do y";
    leaf->run = [](Context&, cli::Command&, const cli::Args&) -> Status { return {}; };
    leaf->flags().addString(&file, "file", 0, "", "read `PATH`\nor - for standard input");
    leaf->flags().addBool(&force, "force", 'f', false, "skip checks");
    root->add(std::move(leaf));

    Context ctx;
    const auto pages = pagesByName(manualPages(ctx, *root, "0"));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(pages.at("prog.1").find(".SH COMMANDS\n.TP\n\\fBdo\\fR\nDo a thing\n"), std::string::npos);
    EXPECT_NE(pages.at("prog.1").find(".SH \"SEE ALSO\"\n.BR prog\\-do (1)\n"), std::string::npos);
    const std::string& page = pages.at("prog-do.1");
    const char* expected[] = {
        ".SH SYNOPSIS\n.nf\n\\fBprog do <thing> [flags]\\fR\n.fi\n",
        ".SH DESCRIPTION\n.PP\nDoes the thing\nin two lines.\n.PP\n\\&.hidden line\n.br\n\\- first\n.br\n\\- second\n"
        ".PP\n.RS 4\n.nf\nprog do it\n.fi\n.RE\n",
        ".SH EXAMPLES\n.nf\n  prog do x\n.sp\n  prog do y\n.fi\n",
        ".SH OPTIONS\n.TP\n\\fB\\-\\-file PATH\\fR\nread PATH\n.br\nor \\- for standard input\n"
        ".TP\n\\fB\\-f, \\-\\-force\\fR\nskip checks\n.TP\n\\fB\\-h, \\-\\-help\\fR\nhelp for do\n",
        ".SH \"GLOBAL OPTIONS\"\n.TP\n\\fB\\-n, \\-\\-name string\\fR\nwho runs it (default \"anon\")\n",
        ".SH \"SEE ALSO\"\n.BR prog (1)\n",
    };
    for (const char* part : expected) EXPECT_NE(page.find(part), std::string::npos) << part << "\n---\n" << page;
}

}  // namespace
}  // namespace zelk::manpages
