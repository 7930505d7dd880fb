#include "util/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

using namespace zelk;

TEST(Process, StartDetachedPassesArgumentsUnchangedWithoutAShell) {
    const auto dir = std::filesystem::temp_directory_path() / ("zelk-process-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto target = dir / "a b;touch injected&$(x)";
    ASSERT_TRUE(process::startDetached({"touch", target.string()}));
    // The child is not waited for: give it a moment to run.
    for (int i = 0; i < 200 && !std::filesystem::exists(target); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(dir / "injected"));
    std::filesystem::remove_all(dir);
}

TEST(Process, StartFailuresAreReported) {
    auto st = process::startDetached({"zelk-no-such-program"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "exec: \"zelk-no-such-program\": executable file not found in $PATH");
    EXPECT_FALSE(process::runAndWait({"zelk-no-such-program"}));
}

// The address comes from a server: nothing but a web address with a host reaches the opener,
// where a leading "-" would be an option and another scheme a local handler.
TEST(Process, OpenBrowserRefusesAnythingButAWebAddress) {
    for (const std::string address :
         {"", "--help", "-", "file:///etc/passwd", "FILE:///etc/passwd", "/etc/passwd", "idp.example/activate",
          "javascript:alert(1)", "data:text/html,x", "mailto:a@example.com", "x-app://open", "https:idp.example",
          "https://", "http:///activate", "https://idp.example/a b", "https://idp.example/\n",
          "https://idp.example/\x7f", "https://idp.example/%zz"}) {
        auto st = process::openBrowser(address);
        ASSERT_FALSE(st) << address;
        EXPECT_EQ(st.error().message(), "not an http or https address") << address;
    }
}

TEST(Process, RunAndWaitReportsHowTheChildEnded) {
    auto ok = process::runAndWait({"true"});
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->success());
    auto failed = process::runAndWait({"sh", "-c", "exit 3"});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code, 3);
    EXPECT_EQ(failed->text(), "exit status 3");
    auto killed = process::runAndWait({"sh", "-c", "kill -KILL $$"});
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->signal, SIGKILL);
    EXPECT_EQ(killed->code, 128 + SIGKILL);
    EXPECT_EQ(killed->text(), "signal: Killed");
    auto missing = process::runAndWait({"/nonexistent/zelk-program"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "fork/exec /nonexistent/zelk-program: No such file or directory");
}

TEST(Process, RunAndWaitCopiesOrDiscardsStandardOutputInTheGivenDirectory) {
    const auto dir = std::filesystem::canonical(std::filesystem::temp_directory_path());
    std::ostringstream out;
    auto copied = process::runAndWait({"sh", "-c", "pwd; printf 'a b'"}, {.dir = dir, .out = &out});
    ASSERT_TRUE(copied);
    EXPECT_EQ(out.str(), dir.string() + "\na b");
    std::ostringstream unused;
    auto discarded = process::runAndWait({"echo", "x"}, {.out = &unused, .discardOutput = true});
    ASSERT_TRUE(discarded);
    EXPECT_TRUE(discarded->success());
    EXPECT_EQ(unused.str(), "");
}

TEST(Process, RunCapturedCollectsBoundedOutputInTheGivenDirectory) {
    const auto dir = std::filesystem::temp_directory_path() / ("zelk-captured-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto r = process::runCaptured({"sh", "-c", "pwd; echo \"$1\" >&2; exit 3", "sh", "a b;$(x)"}, dir.string(),
                                  std::chrono::seconds(20), 1024);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->exitCode, 3);
    EXPECT_EQ(r->out, std::filesystem::canonical(dir).string() + "\n");
    EXPECT_EQ(r->err, "a b;$(x)\n");
    EXPECT_FALSE(r->timedOut);

    auto big = process::runCaptured({"head", "-c", "100000", "/dev/zero"}, "", std::chrono::seconds(20), 100);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->out.size(), 100u);
    EXPECT_TRUE(big->truncated);
    EXPECT_EQ(big->exitCode, 0);

    // A given environment is the whole of it.
    auto env = process::runCaptured({"sh", "-c", "echo \"$ONLY|${HOME-unset}\""}, "", std::chrono::seconds(20), 100,
                                    std::vector<std::string>{"ONLY=a b"});
    ASSERT_TRUE(env);
    EXPECT_EQ(env->out, "a b|unset\n");
    std::filesystem::remove_all(dir);
}

TEST(Process, RunCapturedKillsAProgramPastItsTimeLimit) {
    // The child's own child holds the pipe too: the whole group goes.
    auto r = process::runCaptured({"sh", "-c", "sleep 30 & sleep 30"}, "", std::chrono::milliseconds(200), 100);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timedOut);
    EXPECT_EQ(r->exitCode, 128 + SIGKILL);
    EXPECT_FALSE(process::runCaptured({"zelk-no-such-program"}, "", std::chrono::seconds(1), 10));
}
