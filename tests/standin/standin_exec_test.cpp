// zelk-standin as a CI job uses it: exec around a command, a plain start that cleans up after
// itself, and a help text that lists exactly what it refuses. Real processes throughout.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/child_process.h"
#include "support/loopback.h"

using namespace zelk::testing;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, exactly like an empty file, so a
// comparison with "" does not show that the file exists.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int portOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// Gives each test a fresh directory. The captured output and HOME lie beside tmp(), not in it, so
// fs::is_empty(tmp()) judges only what was left under TMPDIR.
class StandinExec : public ::testing::Test {
public:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array rather
        // than a pointer to a literal.
        char pattern[] = "/tmp/zelk-exec-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Everything the stand-in makes for itself goes here, so what it leaves behind shows.
        fs::create_directories(tmp());
        const char* path = std::getenv("PATH");
        env_ = {
            {"PATH", path ? path : "/usr/bin:/bin"}, {"TMPDIR", tmp().string()}, {"HOME", (dir_ / "user").string()}};
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path tmp() const { return dir_ / "tmp"; }
    fs::path out() const { return dir_ / "out"; }
    fs::path err() const { return dir_ / "err"; }

    // Puts the program's path in front of the arguments and returns without waiting; the caller
    // owns the process. Runs within one test share the same out() and err() paths.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> args) {
        args.insert(args.begin(), ZELK_STANDIN_PATH);
        return std::make_unique<ChildProcess>(args, env_, ChildStreams{.out = out(), .err = err()});
    }
    // Blocks until the process ends. The temporary that owns it lives to the end of the full
    // expression, so it outlasts the wait.
    ChildExit exec(const std::vector<std::string>& args) {
        std::vector<std::string> all{"exec"};
        all.insert(all.end(), args.begin(), args.end());
        return start(all)->wait();
    }

    fs::path dir_;
    std::map<std::string, std::string> env_;
};

// The command sees the stand-in's addresses and a private, signed-in home, and none of the
// caller's variables that would point zelk elsewhere; zelk's own checks of both planes pass.
TEST_F(StandinExec, RunsTheCommandSignedInAgainstItsOwnStandinAndLeavesNothingBehind) {
    env_["ZELK_API_KEY"] = "stray-key";
    env_["ZELK_CONTEXT"] = "elsewhere";
    // The argument after the script becomes its $0, which is how the zelk binary gets in.
    // ${NAME-unset} without a colon prints "unset" only for a variable that is absent, so one
    // passed on empty would fail the match too. Each check echoes its line only on success, and 7
    // is a status that no failing step would plausibly give by chance.
    const std::string script =
        "echo \"mode $(stat -c %a \"$ZELK_HOME\")\"\n"
        "echo \"removed ${ZELK_API_KEY-unset} ${ZELK_CONTEXT-unset}\"\n"
        "echo \"urls $ZELK_API_BASE $ZELK_PROXY_URL $ZELK_ADMIN_URL\"\n"
        "echo \"as started: $(umask) $(ulimit -n)\"\n"
        "\"$0\" doctor > /dev/null && echo 'doctor ok'\n"
        "\"$0\" whoami --output json | grep -q operator@localhost && echo 'signed in'\n"
        "\"$0\" api list > /dev/null && echo 'api list ok'\n"
        "exit 7\n";
    const ChildExit end = exec({"--", "sh", "-c", script, ZELK_BINARY_PATH});
    EXPECT_EQ(end.code, 7) << readText(err());

    const std::string text = readText(out());
    EXPECT_NE(text.find("mode 700\n"), std::string::npos) << text;
    EXPECT_NE(text.find("removed unset unset\n"), std::string::npos) << text;
    // The stand-in's own file-creation mask and descriptor limit are not the command's.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    char started[64];
    std::snprintf(started, sizeof started, "as started: %04o %llu\n", static_cast<unsigned>(mask),
                  static_cast<unsigned long long>(files.rlim_cur));
    EXPECT_NE(text.find(started), std::string::npos) << text;
    // The matches are iterators into text, which must stay alive and unchanged while they are
    // used.
    std::smatch urls;
    const std::regex pattern(R"(urls (http://127\.0\.0\.1:\d+) (http://127\.0\.0\.1:\d+) (http://127\.0\.0\.1:\d+)\n)");
    ASSERT_TRUE(std::regex_search(text, urls, pattern)) << text;
    // Three variables name two listeners: the API base has its own port, while the proxy and admin
    // URLs are the same.
    EXPECT_NE(urls[1], urls[2]);
    EXPECT_EQ(urls[2], urls[3]);
    // The three lines must be adjacent, so a single failed check breaks the match.
    EXPECT_NE(text.find("doctor ok\nsigned in\napi list ok\n"), std::string::npos) << text << readText(err());
    // Nothing else is printed, and nothing is left: no home, no state directory, no listener.
    EXPECT_EQ(readText(err()), "");
    EXPECT_TRUE(fs::is_empty(tmp()));
    EXPECT_LT(connectToLoopback(portOf(urls[1])), 0);
}

TEST_F(StandinExec, ExitsWithTheCommandsStatusOrItsOwnFailure) {
    const fs::path notExecutable = dir_ / "not-executable";
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // permissions change.
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
    // 125 stands for exec's own failure, 126 for a command found but not runnable, 127 for one not
    // found, and 128 plus the number for a signal, so SIGTERM (15) gives 143. Of the two --help
    // cases, the one after the command's name belongs to the command; the one before "--" is
    // exec's, and its 0 shows that `false` never decided the status.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string err;  // part of standard error
    } cases[] = {
        {"exit code", {"--", "sh", "-c", "exit 3"}, 3, ""},
        {"without --", {"sh", "-c", "exit 4"}, 4, ""},
        {"a --help of the command's own", {"sh", "-c", "exit 6", "--help"}, 6, ""},
        {"a --help of exec's own", {"--port", "0", "--help", "--", "false"}, 0, ""},
        {"ended by a signal", {"--", "sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
        {"not found", {"--", "zelk-no-such-command", "a"}, 127, "zelk-no-such-command: command not found"},
        {"cannot run", {"--", notExecutable.string()}, 126, "not-executable: Permission denied"},
        {"no zelk to sign in with", {"--zelk", "/nonexistent/zelk", "--", "true"}, 125, "--zelk /nonexistent/zelk"},
        {"no command", {"--port", "0", "--"}, 125, "exec needs a COMMAND"},
        {"bad flag", {"--port", "70000", "--", "true"}, 125, "ports are numbers from 0 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildExit end = exec(c.args);
        EXPECT_EQ(end.code, c.code);
        // Even when the command dies by a signal, exec itself must exit normally and report it as
        // a code.
        EXPECT_EQ(end.signal, 0);
        const std::string text = readText(err());
        // An empty err means that standard error must be empty, not that it goes unchecked.
        if (c.err.empty()) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_NE(text.find(c.err), std::string::npos) << text;
        }
        EXPECT_TRUE(fs::is_empty(tmp()));
    }
}

// SIGTERM sent to exec reaches the command once, whose own status exec then exits with; the
// stand-in stops and its directories go.
TEST_F(StandinExec, PassesSIGTERMOnAndStopsEverything) {
    // The sleep runs in the background because a shell runs a trap at once during `wait`, but only
    // after a foreground command has ended. The trap kills the sleep so that it does not linger.
    // This local hides the fixture's exec().
    auto exec = start({"exec", "--", "sh", "-c",
                       "trap 'echo \"got TERM\"; kill $!; exit 5' TERM\n"
                       "echo \"ready $ZELK_API_BASE $ZELK_PROXY_URL\"\n"
                       "sleep 60 & wait\n"});
    // The line is printed after the trap is set, so waiting for it keeps SIGTERM from arriving too
    // early.
    const std::string urls = waitForLine(out(), "ready ");
    ASSERT_FALSE(urls.empty()) << readText(err());
    // Shows that the directories existed, without which the emptiness check at the end would prove
    // nothing.
    EXPECT_FALSE(fs::is_empty(tmp()));
    exec->kill(SIGTERM);
    const ChildExit end = exec->wait();
    EXPECT_EQ(end.code, 5) << readText(err());
    EXPECT_EQ(end.signal, 0);
    const std::string text = readText(out());
    EXPECT_NE(text.find("got TERM\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("got TERM\ngot TERM"), std::string::npos) << text;
    EXPECT_TRUE(fs::is_empty(tmp()));
    EXPECT_LT(connectToLoopback(portOf(urls.substr(0, urls.find(' ')))), 0);
    EXPECT_LT(connectToLoopback(portOf(urls.substr(urls.find(' ') + 1))), 0);
}

TEST_F(StandinExec, APlainStartWithoutAStateDirectoryRemovesItsOwnAtExit) {
    auto standin = start({});
    ASSERT_FALSE(waitForLine(out(), "data plane on ").empty()) << readText(err());
    const std::string state = waitForLine(out(), "state in ");
    // The path ends at the first comma of the line.
    const fs::path dir = state.substr(0, state.find(','));
    EXPECT_EQ(dir.parent_path(), tmp());
    EXPECT_TRUE(fs::exists(dir / "standin.db"));
    EXPECT_TRUE(fs::exists(dir / "standin.json"));
    EXPECT_EQ(standin->stop(SIGINT).code, 0);
    EXPECT_TRUE(fs::is_empty(tmp()));
}

// The help's list of refusals is the sources' own: every reason it lists is answered somewhere,
// every refusal for want of a feature (501) is listed, and the manual page lists the same.
TEST(StandinHelp, ListsExactlyTheRefusalsTheSourcesAnswerWith) {
    // The process id keeps test runs going on at the same time from sharing the file.
    const fs::path helpFile = fs::temp_directory_path() / ("zelk-help-" + std::to_string(::getpid()));
    ChildProcess help({ZELK_STANDIN_PATH, "--help"}, std::nullopt, {.out = helpFile});
    ASSERT_EQ(help.wait().code, 0);
    const std::string text = readText(helpFile);
    fs::remove(helpFile);
    const auto refusals = text.find("What it refuses");
    ASSERT_NE(refusals, std::string::npos) << text;

    std::set<std::string> listed;
    const std::string list = text.substr(refusals);
    const std::regex line(R"(\n  (\d{3}) ([a-z_]+) )");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), line); it != std::sregex_iterator(); ++it)
        listed.insert((*it)[1].str() + " " + (*it)[2].str());
    ASSERT_FALSE(listed.empty());

    // Each statement of the stand-in's sources that raises an ApiError or calls Routes::refuse,
    // as "STATUS reason" (refuse always answers 501).
    std::string sources;
    for (const auto& entry : fs::directory_iterator(fs::path(ZELK_SOURCE_DIR) / "standin"))
        if (entry.path().extension() == ".cpp") sources += readText(entry.path());
    std::set<std::string> answered, unsupported;
    const std::regex raised(R"re(^ApiError\((\d{3}),\s*"([a-z_]+)",\s*"([a-z_]+)")re");
    // Quoted strings are skipped whole, so a comma inside one is not taken for a separator. The
    // reason is the first later argument made only of lower-case letters and underscores that has
    // another argument after it.
    const std::regex refused(R"re(^r\.refuse\((?:[^"]|"[^"]*")*?,\s*"([a-z_]+)",)re");
    // Stops at each 'A' or 'r' and keeps those that begin one of the two calls, both nine
    // characters long. Text that fits neither pattern, such as a status that is not a literal, is
    // passed over.
    for (size_t at = 0; (at = sources.find_first_of("Ar", at)) != std::string::npos; ++at) {
        if (sources.compare(at, 9, "ApiError(") != 0 && sources.compare(at, 9, "r.refuse(") != 0) continue;
        const std::string statement = sources.substr(at, sources.find(';', at) - at);
        std::smatch m;
        if (std::regex_search(statement, m, raised)) {
            answered.insert(m[1].str() + " " + m[3].str());
            if (m[2] == "zelk_not_supported") unsupported.insert(m[1].str() + " " + m[3].str());
        } else if (std::regex_search(statement, m, refused)) {
            answered.insert("501 " + m[1].str());
            unsupported.insert("501 " + m[1].str());
        }
    }
    // With an empty set the second loop below would pass without checking anything.
    ASSERT_FALSE(unsupported.empty());
    // The two checks differ on purpose: an answered refusal of another kind may go unlisted, but a
    // listed one must be answered.
    for (const auto& refusal : listed) EXPECT_TRUE(answered.count(refusal)) << refusal << " is listed, never answered";
    for (const auto& refusal : unsupported) EXPECT_TRUE(listed.count(refusal)) << refusal << " is answered, not listed";

    const std::string manual = readText(fs::path(ZELK_SOURCE_DIR) / "standin" / "man" / "zelk-standin.1");
    std::set<std::string> inManual;
    const std::regex entry(R"(\n\.TP\n\.B (\d{3}) ([a-z_]+)\n)");
    for (auto it = std::sregex_iterator(manual.begin(), manual.end(), entry); it != std::sregex_iterator(); ++it)
        inManual.insert((*it)[1].str() + " " + (*it)[2].str());
    // Sets are compared, so order and repeats do not matter, but an entry missing on either side
    // fails.
    EXPECT_EQ(inManual, listed);
}

}  // namespace
