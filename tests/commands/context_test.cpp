/*
 * Exercises the `context` commands, which work on config.json in the runner's home and need no
 * server. Tests start from seed() or from the bare default state, run a command, then check its
 * output and reread the file, since a failed command must leave it alone. Two notions of "current"
 * are kept apart throughout: the context saved in the file, and the one a flag or ZELK_CONTEXT
 * picks for a single run. The last test runs the real binary to check file modes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "json/json.h"
#include "support/command_test.h"
#include "util/text.h"

namespace zelk {
namespace {

using testing::CommandTest;
using testing::readFile;
using testing::readJSONFile;
using testing::RunResult;

// Contexts are local: no server is configured by the environment and nothing is signed in
// unless the configuration says so.
class ContextCommandTest : public CommandTest {
protected:
    ContextCommandTest() {
        runner.env.erase("ZELK_API_BASE");
        runner.env.erase("ZELK_SESSION_TOKEN");
    }

    // Tests that do not call seed() start with a single context, `default`, which is also the
    // current one.
    std::filesystem::path configPath() const { return runner.home() / "config.json"; }

    // prod -> https://prod.example.com (current, signed in), staging -> server "default".
    void seed() {
        // The account's credential_ref is the key under which secrets.json holds its session, so
        // the two files have to agree on "account:prod". The session value contains "SECRET",
        // which other tests search the output for.
        testing::writeFile(configPath(), R"({"current_context": "prod",
          "servers": {"default": {"url": ""}, "prod": {"url": "https://prod.example.com"}},
          "accounts": {"prod": {"server": "prod", "credential_ref": "account:prod", "user_id": "usr_1", "email": "a@example.com"}},
          "contexts": {"default": {"server": "default"},
                       "prod": {"server": "prod", "account": "prod", "team_id": "team_1", "team_name": "Ops"},
                       "staging": {"server": "default"}}})");
        testing::writeFile(runner.home() / "secrets.json", R"({"sessions": {"account:prod": "sess-SECRET-TOKEN"}})");
    }
};

TEST_F(ContextCommandTest, ListMarksTheFilesCurrentContext) {
    seed();
    // --context picks a context for this run only; the mark must stay on `prod`, the one saved in
    // the file.
    Json list = okJSON({"context", "list", "--context", "staging"});
    EXPECT_EQ(list["current_context"], "prod");
    ASSERT_EQ(list["items"].size(), 3u);
    // Items come sorted by name: default, prod, staging.
    EXPECT_EQ(list["items"][0]["name"], "default");
    // In a list, `current` is "*" or an empty string; `context show` gives a boolean instead.
    EXPECT_EQ(list["items"][0]["current"], "");
    // `server` shows the URL, not the server's name in the configuration, and `team` shows the
    // team's name.
    EXPECT_EQ(list["items"][1], (Json{{"current", "*"},
                                      {"name", "prod"},
                                      {"server", "https://prod.example.com"},
                                      {"account", "prod"},
                                      {"team", "Ops"},
                                      {"team_id", "team_1"}}));

    RunResult human = ok({"ctx", "ls"});
    std::istringstream lines(human.out);
    std::string header;
    std::getline(lines, header);
    // Comparing the header word by word keeps the test independent of column widths.
    EXPECT_EQ(Json(text::fields(header)), Json({"CURRENT", "NAME", "SERVER", "ACCOUNT", "TEAM", "TEAM_ID"}));
}

TEST_F(ContextCommandTest, ShowAndCurrentNeverPrintCredentials) {
    seed();
    Json show = okJSON({"context", "show"});
    // The whole object is compared, so an extra key such as credential_ref would fail here.
    EXPECT_EQ(show, (Json{{"name", "prod"},
                          {"current", true},
                          {"server", "https://prod.example.com"},
                          {"account", "prod"},
                          {"user_id", "usr_1"},
                          {"email", "a@example.com"},
                          {"team_id", "team_1"},
                          {"team_name", "Ops"}}));
    // The name is trimmed. This context has no account, so the account fields are present but
    // empty.
    Json other = okJSON({"context", "show", " staging "});
    EXPECT_EQ(other["current"], false);
    EXPECT_EQ(other["user_id"], "");

    runner.env["ZELK_CONTEXT"] = "staging";
    // The variable changes the effective context, while `current_context` keeps reporting the
    // file's.
    EXPECT_EQ(okJSON({"context", "current"}), (Json{{"context", "staging"}, {"current_context", "prod"}}));
    // ZELK_CONTEXT still says staging, so this shows that the flag beats the variable.
    EXPECT_EQ(okJSON({"context", "current", "-C", "default"})["context"], "default");

    for (auto args : std::vector<std::vector<std::string>>{
             {"context", "show", "prod"}, {"context", "list"}, {"context", "show", "-o", "json"}}) {
        RunResult r = ok(args);
        EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
        // The reference to the credential is kept out of the output as well, not only the token.
        EXPECT_EQ(r.out.find("account:prod"), std::string::npos);
        EXPECT_EQ(r.err.find("SECRET"), std::string::npos);
    }
    fails({"context", "show", "nope"}, "context \"nope\" does not exist");
}

TEST_F(ContextCommandTest, SetCreatesAndUpdates) {
    // The URL is trimmed and loses its trailing slash before it is stored.
    EXPECT_EQ(okJSON({"context", "set", "prod", "--server", " https://prod.example.com/ "}),
              (Json{{"context", "prod"}, {"server", "https://prod.example.com"}, {"account", ""}, {"team_id", ""}}));
    // "default" names an existing server: staging points at it and its URL stays.
    EXPECT_EQ(okJSON({"context", "set", "staging", "--server", "default", "--team", " team_2 "})["server"], "");
    auto config = readJSONFile(configPath());
    // A URL creates a server entry named after the context, hence the key `prod`.
    EXPECT_EQ(config["servers"]["prod"]["url"], "https://prod.example.com");
    EXPECT_EQ(config["contexts"]["staging"]["server"], "default");
    EXPECT_EQ(config["contexts"]["staging"]["team_id"], "team_2");
    EXPECT_EQ(config["current_context"], "default");  // set does not select

    // Updating an existing context needs no --server and keeps what is not given.
    EXPECT_EQ(okJSON({"context", "set", "prod", "--team-name", " Ops "})["server"], "https://prod.example.com");
    config = readJSONFile(configPath());
    EXPECT_EQ(config["contexts"]["prod"]["team_name"], "Ops");

    fails({"context", "set", "new"}, "--server is required when creating context \"new\"");
    fails({"context", "set", "new", "--server", "https://n.example.com", "--account", "ghost"},
          "account \"ghost\" does not exist; run `zelk login --context new --server ` first");
    // This context already has a server, so the suggested login command can fill in its URL.
    fails({"context", "set", "prod", "--account", "ghost"},
          "account \"ghost\" does not exist; run `zelk login --context prod --server https://prod.example.com` first");
    EXPECT_FALSE(readJSONFile(configPath()).at("contexts").contains("new"));  // failures write nothing
}

TEST_F(ContextCommandTest, UseSelectsAndValidates) {
    seed();
    EXPECT_EQ(okJSON({"context", "use", "staging"}), (Json{{"context", "staging"}}));
    EXPECT_EQ(readJSONFile(configPath()).at("current_context"), "staging");
    // A blank name means `default`; leaving the argument out, as below, is a different case.
    EXPECT_EQ(okJSON({"context", "use", "  "})["context"], "default");
    fails({"context", "use", "nope"},
          "context \"nope\" does not exist; create it with `zelk context set nope --server <url>`");

    // With several contexts and nobody to ask, the command fails and lists the names in sorted
    // order.
    fails({"context", "use"}, "context name is required in non-interactive mode; available: default, prod, staging");
}

TEST_F(ContextCommandTest, UseAsksInInteractiveMode) {
    seed();
    // Makes the command treat its input as a terminal and ask.
    runner.stdinIsCharDevice = true;
    runner.input = "  2\n";
    RunResult r = runner.run({"context", "use", "-o", "json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Menu and prompt go to standard error, so standard output holds nothing but the JSON.
    // Numbering starts at 1, so the trimmed answer "2" is prod.
    EXPECT_EQ(r.err, "1. default\n2. prod\n3. staging\nSelect context: ");
    EXPECT_EQ(parseJSON(r.out)->at("context"), "prod");

    // With three contexts, 0 and 4 lie just outside the valid range of 1 to 3; the empty string is
    // input that ends without an answer.
    for (const char* answer : {"0", "4", "two", "", "-1", "1.5"}) {
        runner.input = answer;
        RunResult bad = runner.run({"context", "use"});
        EXPECT_EQ(bad.exitCode, 1) << answer;
        EXPECT_TRUE(bad.err.ends_with("Select context: invalid context selection\n")) << bad.err;
    }
}

TEST_F(ContextCommandTest, UseWithOneContextNeedsNoAnswer) {
    // The input is not interactive here either, yet the command succeeds, because a lone context
    // leaves nothing to choose.
    EXPECT_EQ(okJSON({"context", "use"})["context"], "default");
}

TEST_F(ContextCommandTest, RenameAndDelete) {
    seed();
    EXPECT_EQ(okJSON({"context", "rename", "prod", "live"}), (Json{{"context", "live"}}));
    auto config = readJSONFile(configPath());
    // The saved selection must follow the rename, or it would name a context that no longer
    // exists.
    EXPECT_EQ(config["current_context"], "live");
    // Only the context gets a new name; the account it points to is still called `prod`.
    EXPECT_EQ(config["contexts"]["live"]["account"], "prod");
    EXPECT_FALSE(config["contexts"].contains("prod"));

    fails({"context", "rename", "prod", "x"}, "context \"prod\" does not exist");
    // Renaming a context to its own name is refused like any other name in use.
    fails({"context", "rename", "live", "live"}, "context \"live\" already exists");
    // Selecting another context with --context does not lift the guard: what counts is the one
    // saved in the file.
    fails({"context", "delete", "live", "--context", "staging"},
          "cannot delete current context \"live\"; switch contexts first");
    fails({"context", "delete", "gone"}, "context \"gone\" does not exist");

    EXPECT_EQ(okJSON({"context", "delete", "staging"}), (Json{{"deleted", "staging"}}));
    config = readJSONFile(configPath());
    EXPECT_FALSE(config["contexts"].contains("staging"));
    // Deleting a context does not sign anyone out: accounts stay, and secrets.json is unchanged
    // byte for byte.
    EXPECT_TRUE(config["accounts"].contains("prod"));
    EXPECT_EQ(readFile(runner.home() / "secrets.json"), R"({"sessions": {"account:prod": "sess-SECRET-TOKEN"}})");
}

TEST_F(ContextCommandTest, MalformedConfigNamesThePath) {
    testing::writeFile(configPath(), "{\"contexts\": ");
    for (auto args :
         std::vector<std::vector<std::string>>{{"context", "list"}, {"context", "set", "a", "--server", "x"}}) {
        // One command only reads and the other writes; both must stop at the parse error.
        RunResult r = runner.run(args);
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("invalid ZELK CLI config file " + configPath().string() + ": ")) << r.err;
    }
    // The broken file is left as it was, so its owner can still repair it.
    EXPECT_EQ(readFile(configPath()), "{\"contexts\": ");
}

TEST(ContextBinary, ExitStatusAndPrivateModes) {
    // mkdtemp replaces the X characters in place, so this must be a writable array; afterwards it
    // holds the real directory name.
    char pattern[] = "/tmp/zelk-ctx-bin-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // This directory does not exist yet: the command has to create it, and with mode 0700.
    std::filesystem::path home = std::filesystem::path(pattern) / "new-home";
    std::map<std::string, std::string> env{{"ZELK_HOME", home.string()}};

    auto r = testing::runBinary({"context", "set", "prod", "--server", "https://p.example.com"}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(home.c_str(), &st), 0);
    // st_mode also holds the file type, so it is masked down to the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod((home / "config.json").c_str(), 0666);
    // The file was just opened up to 0666; saving the selection must bring it back to 0600.
    r = testing::runBinary({"context", "use", "prod"}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(::stat((home / "config.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    r = testing::runBinary({"context", "delete", "prod"}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "cannot delete current context \"prod\"; switch contexts first\n");
    std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace zelk
