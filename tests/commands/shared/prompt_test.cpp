// The hidden prompt under a real pseudo-terminal: the reading side runs in a child process whose
// controlling terminal is the pty, the test types on the master side.
#include "commands/shared/prompt.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <sstream>
#include <string>

#include "support/terminal.h"

namespace zelk::commands {
namespace {

using testing::echoOn;

// A child reading one hidden line on the terminal, reporting "ok:<line>" or "error:<message>" on
// its standard output.
struct PromptChild : zelk::testing::TerminalChild {
    // Standard output goes to a pipe, so the report does not mix with the prompt and echo that the
    // tests read from the terminal.
    PromptChild() : TerminalChild(readOneLine, Output::Pipe) {}

    // Runs in the child. The echo state is added after readHiddenLine has returned but before the
    // process ends, so echo=on shows that the function itself restored the terminal.
    static int readOneLine() {
        Context ctx;
        ctx.in = &std::cin;
        ctx.out = &std::cout;
        ctx.err = &std::cerr;
        ctx.stdinIsTerminal = true;
        auto line = readHiddenLine(ctx, "ZELK token: ");
        std::string text = line.ok() ? "ok:" + *line : "error:" + line.error().message();
        text += zelk::testing::echoOn(STDIN_FILENO) ? " echo=on" : " echo=off";
        (void)!::write(STDOUT_FILENO, text.data(), text.size());
        return 0;
    }
};

TEST(HiddenPrompt, EchoIsOffWhileReadingAndRestoredAfter) {
    PromptChild child;
    ASSERT_TRUE(child.echoAtStart());
    // Waiting for the prompt is what makes the next check valid: echo must already be off when the
    // prompt is visible, or fast typing would show up on the screen.
    ASSERT_NE(child.readUntil("ZELK token: ").find("ZELK token: "), std::string::npos);
    EXPECT_FALSE(echoOn(child.slave()));
    const std::string typed = "  s3cret value \n";
    ASSERT_EQ(::write(child.master(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // Only the newline is dropped. The typed spaces stay, so two spaces stand before echo: one
    // typed, one from the report.
    EXPECT_EQ(child.output(), "ok:  s3cret value  echo=on");
    const auto end = child.wait();
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(echoOn(child.slave()));
    // Nothing typed came back on the screen; the line break after the prompt did.
    EXPECT_EQ(child.readAvailable(), "\r\n");
}

TEST(HiddenPrompt, EndOfInputIsAnErrorAndRestoresTheTerminal) {
    PromptChild child;
    ASSERT_NE(child.readUntil("ZELK token: ").find("ZELK token: "), std::string::npos);
    termios t{};
    ASSERT_EQ(tcgetattr(child.slave(), &t), 0);
    // Taken from the terminal's own settings rather than assumed to be Ctrl-D. Typed at the start
    // of a line, it makes the read return nothing, which the program sees as end of input.
    const char eof = static_cast<char>(t.c_cc[VEOF]);
    ASSERT_EQ(::write(child.master(), &eof, 1), 1);
    EXPECT_EQ(child.output(), "error:no input: standard input ended before a line was read echo=on");
    child.wait();
    EXPECT_EQ(child.readAvailable(), "\r\n");
}

TEST(HiddenPrompt, InterruptRestoresTheTerminalThenEndsTheProcess) {
    PromptChild child;
    ASSERT_NE(child.readUntil("ZELK token: ").find("ZELK token: "), std::string::npos);
    EXPECT_FALSE(echoOn(child.slave()));
    termios t{};
    ASSERT_EQ(tcgetattr(child.slave(), &t), 0);
    // The terminal turns this character into SIGINT for its foreground processes, so the signal
    // takes the same way as a real key press.
    const char interrupt = static_cast<char>(t.c_cc[VINTR]);
    ASSERT_EQ(::write(child.master(), "half", 4), 4);
    ASSERT_EQ(::write(child.master(), &interrupt, 1), 1);
    EXPECT_EQ(child.output(), "");  // never returned
    // The child must die from the signal itself and not exit with a code, so that a calling shell
    // can see it was interrupted.
    EXPECT_EQ(child.wait().signal, SIGINT);
    // Asked from the parent once the child is gone: the setting belongs to the terminal and would
    // have stayed off for whatever runs there next.
    EXPECT_TRUE(echoOn(child.slave()));
}

TEST(HiddenPrompt, WithoutATerminalReadsTheStreamAsIs) {
    struct Case {
        std::string input, want, error;
    };
    // One line is taken and its \r\n or \n removed; a last line without a newline still counts. A
    // bare newline is a valid empty line, whereas no input at all is an error.
    const Case cases[] = {
        {"tok en\r\nnext\n", "tok en", ""},
        {"last", "last", ""},
        {"\n", "", ""},
        {"", "", "no input: standard input ended before a line was read"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out, err;
        Context ctx;
        ctx.in = &in;
        ctx.out = &out;
        ctx.err = &err;
        auto line = readHiddenLine(ctx, "Invitation token: ");
        // The prompt and the line break after it go to the error stream even without a terminal,
        // which leaves standard output to the command's result.
        EXPECT_EQ(err.str(), "Invitation token: \n") << c.input;
        EXPECT_EQ(out.str(), "");
        if (c.error.empty()) {
            ASSERT_TRUE(line.ok()) << c.input;
            EXPECT_EQ(*line, c.want);
        } else {
            ASSERT_FALSE(line.ok()) << c.input;
            EXPECT_EQ(line.error().message(), c.error);
        }
    }
}

}  // namespace
}  // namespace zelk::commands
