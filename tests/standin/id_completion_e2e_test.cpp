// End to end: each shell's completion script, loaded into the real shell, completes the ids of
// API Instances from the real stand-in with the real zelk binary after a real sign-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/command_test.h"
#include "support/runner.h"

using namespace zelk::testing;
using nlohmann::json;

namespace {

// The shell's path, or empty when it is not installed.
std::string shellPath(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        const std::string p = dir + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

class IDCompletionShells : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/zelk-idcomplete-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = new std::filesystem::path(pattern);
        standin_ = new Process(
            {ZELK_STANDIN_PATH, "--state-dir", (*dir_ / "state").string(), "--port", "0", "--data-port", "0"},
            *dir_ / "standin.out");
        const std::string url = standin_->waitForLine(*dir_ / "standin.out", "listening on ");
        ASSERT_FALSE(url.empty());
        env_ = new std::map<std::string, std::string>{
            {"ZELK_HOME", (*dir_ / "home").string()},
            {"HOME", (*dir_ / "user").string()},
            {"PATH", std::filesystem::path(ZELK_BINARY_PATH).parent_path().string() + ":/usr/bin:/bin"},
            {"TERM", "dumb"}};
        auto login = runBinary({"login", "--server", url}, *env_);
        ASSERT_EQ(login.exitCode, 0) << login.err;
        ids_ = new std::map<std::string, std::string>;
        for (const char* name : {"alpha", "beta * gamma"}) {
            auto created = runBinary({"api", "create", "general", "--name", name, "--base-url",
                                      "https://upstream.example", "--auth", "none", "--output", "json"},
                                     *env_);
            ASSERT_EQ(created.exitCode, 0) << created.err;
            (*ids_)[name] = json::parse(created.out).value("api_instance_id", "");
        }
    }
    static void TearDownTestSuite() {
        delete standin_;
        if (dir_ != nullptr) std::filesystem::remove_all(*dir_);
        delete dir_;
        delete env_;
        delete ids_;
    }

    // Runs `script` with the shell (its arguments before the script file) and returns what it
    // printed on standard output; standard error must stay empty.
    std::string runShell(const std::vector<std::string>& argv, const std::string& script) {
        const auto file = *dir_ / "script";
        writeFile(file, script);
        std::vector<std::string> args = argv;
        args.push_back(file.string());
        ChildProcess shell(args, *env_, {{}, *dir_ / "shell.out", *dir_ / "shell.err"});
        EXPECT_EQ(shell.wait().code, 0);
        EXPECT_EQ(readFile(*dir_ / "shell.err"), "");
        // Every shell starts without the answer kept by the one before.
        std::filesystem::remove_all(*dir_ / "user" / ".cache");
        return readFile(*dir_ / "shell.out");
    }

    const std::string& alpha() const { return ids_->at("alpha"); }
    const std::string& beta() const { return ids_->at("beta * gamma"); }
    // What is typed to pick alpha alone: its id without the last character.
    std::string alphaPrefix() const { return alpha().substr(0, alpha().size() - 1); }
    // Both ids, each followed by `separator` and its name unless the separator is empty, in
    // sorted order, one a line.
    std::string both(const std::string& separator) const {
        std::string a = alpha() + (separator.empty() ? "" : separator + "alpha");
        std::string b = beta() + (separator.empty() ? "" : separator + "beta * gamma");
        if (b < a) std::swap(a, b);
        return a + "\n" + b + "\n";
    }

    static std::filesystem::path* dir_;
    static Process* standin_;
    static std::map<std::string, std::string>* env_;
    static std::map<std::string, std::string>* ids_;
};

std::filesystem::path* IDCompletionShells::dir_ = nullptr;
Process* IDCompletionShells::standin_ = nullptr;
std::map<std::string, std::string>* IDCompletionShells::env_ = nullptr;
std::map<std::string, std::string>* IDCompletionShells::ids_ = nullptr;

TEST_F(IDCompletionShells, Bash) {
    const std::string bash = shellPath("bash");
    if (bash.empty()) GTEST_SKIP() << "bash is not installed";
    // bash shows words only; the candidates are the ids. A description holding a pattern
    // character is no file name pattern, whatever the user's glob options.
    const std::string out = runShell({bash, "--norc", "--noprofile"}, R"(
shopt -s nullglob
source <(zelk completion bash)
complete_line() {
    read -ra COMP_WORDS <<< "$1"
    [[ $1 == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMPREPLY=()
    __zelk_complete
    printf '%s\n' "${COMPREPLY[@]}" | sort
    echo ==
}
complete_line "zelk api show "
complete_line "zelk api show )" + alphaPrefix() + R"("
)");
    EXPECT_EQ(out, both("") + "==\n" + alpha() + "\n==\n");
}

TEST_F(IDCompletionShells, Zsh) {
    const std::string zsh = shellPath("zsh");
    if (zsh.empty()) GTEST_SKIP() << "zsh is not installed";
    // The completion system's own functions print what the script hands them; the rest is the
    // script as zsh runs it on a TAB press.
    const std::string out = runShell({zsh, "-f"}, R"(
compdef() { :; }
_files() { print FILES; }
_describe() { print -l -- "${(@P)4}"; }
source <(zelk completion zsh)
words=(zelk api show '')
CURRENT=4
_zelk | sort
print -r -- '=='
words=(zelk api show )" + alphaPrefix() + R"()
_zelk
)");
    // _describe separates a name from its description with ":".
    EXPECT_EQ(out, both(":") + "==\n" + alpha() + ":alpha\n");
}

TEST_F(IDCompletionShells, Fish) {
    const std::string fish = shellPath("fish");
    if (fish.empty()) GTEST_SKIP() << "fish is not installed";
    const std::string out = runShell({fish, "--no-config"}, R"(
zelk completion fish | source
complete -C 'zelk api show ' | sort
echo '=='
complete -C 'zelk api show )" + alphaPrefix() + R"('
)");
    EXPECT_EQ(out, both("\t") + "==\n" + alpha() + "\talpha\n");
}

}  // namespace
