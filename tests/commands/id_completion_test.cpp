// Shell completion of id arguments: the hidden __complete command lists the ids of the current
// context's objects from the fake Control Plane, quietly, within its time, and keeps the answer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <set>

#include "app/root.h"
#include "cli/completion.h"
#include "commands/shared/id_completion.h"
#include "support/command_test.h"
#include "util/text.h"

using namespace zelk;
using namespace zelk::testing;
using nlohmann::json;

namespace {

// Compared with the bearer header of a completion request, and searched for in the kept answer,
// where it must not appear.
constexpr const char* kStoredSession = "stored-session-token";
constexpr const char* kTeam = "team_0000000000000001";
constexpr const char* kAlpha = "api_AAAAAAAAAAAAAAAA1";
constexpr const char* kBeta = "api_BBBBBBBBBBBBBBBB2";
constexpr const char* kClient = "cli_CCCCCCCCCCCCCCCC1";
constexpr const char* kOtherClient = "cli_DDDDDDDDDDDDDDDD2";

// Fixture for running completion against the fake Control Plane. The constructor stores a sign-in
// for kTeam, so a test that wants none has to remove secrets.json itself.
class IDCompletion : public CommandTest {
protected:
    IDCompletion() { useSavedSignIn(kTeam, kStoredSession); }

    // The two names start with different letters and the ids differ right after the prefix, so a
    // typed "api_A" selects alpha alone.
    void programInstances() {
        server.onOptional("GET", "/api/api-instances",
                          FakeResponse::jsonValue(200, {{"items", json::array({{{"id", kAlpha}, {"name", "alpha"}},
                                                                               {{"id", kBeta}, {"name", "beta"}}})}}));
    }

    // Runs `__complete` with the words; standard error must stay empty and the status 0.
    std::string complete(std::vector<std::string> words) {
        // The vector is taken by value, so adding the hidden command leaves the caller's words as
        // they were. The last word is the one being completed, and an empty last word asks for the
        // whole list.
        words.insert(words.begin(), "__complete");
        auto r = runner.run(words);
        // EXPECT is used because the fatal ASSERT macros cannot be used in a function that returns
        // a value.
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        return r.out;
    }

    std::filesystem::path cacheDir() const { return runner.dir() / "user" / ".cache" / "zelk"; }
    std::vector<std::filesystem::path> cacheFiles() const {
        std::vector<std::filesystem::path> out;
        // With an error_code, a directory that does not exist gives an empty iteration instead of
        // an exception, so "nothing kept yet" comes out as an empty vector.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(cacheDir(), ec)) out.push_back(e.path());
        return out;
    }
};

TEST_F(IDCompletion, ListsTheIDsWithTheirNamesFilteredByWhatIsTyped) {
    // Three of the five items are offered. The id with spaces and a semicolon and the numeric id
    // are dropped, while an item with no name is still listed, as a bare id without a tab.
    server.on(
        "GET", "/api/api-instances",
        FakeResponse::jsonValue(200, {{"items", json::array({{{"id", kAlpha}, {"name", "alpha"}},
                                                             {{"id", kBeta}, {"name", "two\tlines\nand \x1b[31mred"}},
                                                             {{"id", "api_x; rm -rf ~"}, {"name", "not an id"}},
                                                             {{"id", 7}, {"name", "not text"}},
                                                             {{"id", "api_NONAMENONAMENONAME"}}})}}));
    // Tab, newline and escape in a name each become one space, because a raw tab or newline would
    // break the "id, tab, description" line format. The two spaces before "[31mred" are the name's
    // own space and the replaced escape.
    EXPECT_EQ(complete({"api", "show", ""}),
              std::string(kAlpha) + "\talpha\n" + kBeta + "\ttwo lines and  [31mred\napi_NONAMENONAMENONAME\n:4\n");
    EXPECT_EQ(complete({"api", "show", "api_B"}), std::string(kBeta) + "\ttwo lines and  [31mred\n:4\n");
    // A prefix that matches nothing is an ordinary answer: no id lines, the same closing line and
    // status 0.
    EXPECT_EQ(complete({"api", "show", "cli_"}), ":4\n");

    const auto requests = server.requests("GET", "/api/api-instances");
    ASSERT_EQ(requests.size(), 1u);  // the second and third answers came from the kept one
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kStoredSession);
    EXPECT_EQ(requests[0].header("X-ZELK-Team-ID"), kTeam);
}

TEST_F(IDCompletion, EachArgumentCompletesFromItsOwnList) {
    // One command line ending in the word to complete, the exact path it should ask for, and the
    // member whose text follows the tab.
    struct Case {
        std::vector<std::string> words;
        std::string path;
        std::string describedBy;  // the member that describes an object of the list
    };
    const std::vector<Case> cases = {
        {{"client", "show", ""}, "/api/client-instances", "name"},
        {{"policy", "draft", "save", ""}, "/api/policies", "name"},
        {{"audit", "show", ""}, "/api/audit/events?limit=100", "action"},
        {{"access-log", "export", "download", ""}, "/api/access-log/exports?limit=100", "status"},
        {{"api-key", "revoke", ""}, "/api/auth/api-keys", "label"},
        {{"team", "member", "remove", ""}, std::string("/api/teams/") + kTeam + "/members", "email"},
        // The parent typed as the first argument.
        {{"api", "policy", "delete", kAlpha, ""},
         std::string("/api/api-instances/") + kAlpha + "/policy-bindings",
         "policy_id"},
        {{"client", "grant", "revoke", kClient, ""},
         std::string("/api/client-instances/") + kClient + "/access-grants",
         "membership_id"},
    };
    for (const auto& c : cases) {
        // The "other" member must not show up in the output. The id has a prefix that none of
        // these arguments uses, so the listing does not depend on the prefix fitting the argument.
        const json item = {{"id", "x_0123456789abcdef0"}, {c.describedBy, "n"}, {"other", "o"}};
        server.on("GET", c.path, FakeResponse::jsonValue(200, {{"items", json::array({item})}}));
        EXPECT_EQ(complete(c.words), "x_0123456789abcdef0\tn\n:4\n") << c.path;
        // One request for each path shows that a typed parent is put straight into the path,
        // without a first request to look that parent up.
        EXPECT_EQ(server.requests("GET", c.path).size(), 1u) << c.path;
    }
    // A parent that is not an id of its kind shapes no request.
    EXPECT_EQ(complete({"api", "policy", "delete", "../../teams", ""}), ":4\n");
    // Arguments without a list, and arguments past the id arguments, complete as before.
    EXPECT_EQ(complete({"api", "show", kAlpha, ""}), ":0\n");
    // An argument without a list closes with ":0", whereas an id argument closes with ":4" even
    // when it has nothing to offer.
    EXPECT_EQ(complete({"access-log", "request", ""}), ":0\n");
}

TEST_F(IDCompletion, AListUnderEveryParentGoesThroughTheParents) {
    // No parent is typed for unbind, so completion first lists the Clients and then asks for the
    // bindings of each one.
    server.on("GET", "/api/client-instances",
              FakeResponse::jsonValue(200, {{"items", json::array({{{"id", kClient}, {"name", "agent"}},
                                                                   {{"id", kOtherClient}, {"name", "gone"}}})}}));
    server.on("GET", std::string("/api/client-instances/") + kClient + "/bindings",
              FakeResponse::jsonValue(
                  200, {{"items", json::array({{{"id", "bind_0123456789abcdef0"}, {"binding_alias", "demo"}}})}}));
    // A Client deleted between the two requests leaves out only its own bindings.
    server.on("GET", std::string("/api/client-instances/") + kOtherClient + "/bindings",
              FakeResponse::jsonValue(404, {{"error", {{"code", "zelk_not_found"}}}}));
    // The description joins the binding's alias with the name of the Client it was found under,
    // giving "demo (agent)". The 404 for the second Client neither empties the list nor reaches
    // standard error.
    EXPECT_EQ(complete({"client", "unbind", "b"}), "bind_0123456789abcdef0\tdemo (agent)\n:4\n");
}

TEST_F(IDCompletion, UsesTheSavedSignInOnly) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
    };
    // Each case sets one kind of credential in the environment. With no saved sign-in, none of
    // them may lead to a request.
    const std::vector<Case> cases = {
        {"session variable", {{"ZELK_SESSION_TOKEN", "env-session"}}},
        {"API key variable", {{"ZELK_API_KEY", "env-key"}}},
        {"internal credential",
         {{"ZELK_INTERNAL_TOKEN", "internal"}, {"ZELK_INTERNAL_ACTOR_USER_ID", "usr_0123456789abcdef0"}}},
    };
    // Removes the sign-in stored by the fixture's constructor, leaving the environment as the only
    // source of a credential.
    std::filesystem::remove(runner.home() / "secrets.json");
    for (const auto& c : cases) {
        for (const auto& [k, v] : c.env) runner.env[k] = v;
        EXPECT_EQ(complete({"api", "show", ""}), ":4\n") << c.name;
        // Taken out again so that the next case runs with its own variables alone.
        for (const auto& [k, v] : c.env) runner.env.erase(k);
    }
    EXPECT_EQ(server.requestCount(), 0u);
    // Completion must not write a credential from the environment into the secrets file as a side
    // effect.
    EXPECT_FALSE(std::filesystem::exists(runner.home() / "secrets.json"));
}

TEST_F(IDCompletion, TheGlobalFlagsTypedOnTheLineApply) {
    programInstances();
    // A context that does not exist ends the lookup before any request; it does not fall back to
    // the current one.
    EXPECT_EQ(complete({"--context", "missing", "api", "show", ""}), ":4\n");
    EXPECT_EQ(server.requestCount(), 0u);
    // The flag is given in its "--team=value" form here, while the line above passes its value as
    // a separate word. Both have to be read from the words being completed.
    EXPECT_EQ(complete({"--team=team_0000000000000002", "api", "show", "api_A"}),
              std::string(kAlpha) + "\talpha\n:4\n");
    EXPECT_EQ(server.lastRequest().header("X-ZELK-Team-ID"), "team_0000000000000002");
}

TEST_F(IDCompletion, FailuresOfferNothingAndSayNothing) {
    struct Case {
        const char* name;
        FakeResponse response;
    };
    // The cases cover refused and failed statuses, a body that does not parse, JSON of the wrong
    // shape and a connection closed early. All of them must look the same to the shell.
    const std::vector<Case> cases = {
        {"error status", FakeResponse::jsonValue(401, {{"error", {{"code", "zelk_unauthorized"}}}})},
        {"server error", FakeResponse::text(500, "boom")},
        {"not JSON", FakeResponse::text(200, "<html>", "application/json")},
        {"items not a list", FakeResponse::jsonValue(200, {{"items", "x"}})},
        {"cut off", FakeResponse::closeMidBody()},
    };
    for (const auto& c : cases) {
        // The same path gets a new response in each round, so the request count after the loop
        // covers all five cases. A kept failure would make that count smaller.
        server.on("GET", "/api/api-instances", c.response);
        EXPECT_EQ(complete({"api", "show", ""}), ":4\n") << c.name;
    }
    // A failure is not kept: each press asked again.
    EXPECT_EQ(server.requests("GET", "/api/api-instances").size(), cases.size());
    EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(IDCompletion, GivesUpWhenTheTimeIsSpent) {
    // The stall is released only after complete() has returned, so the return has to come from
    // completion's own time limit and not from an answer.
    server.on("GET", "/api/api-instances", FakeResponse::stall());
    EXPECT_EQ(complete({"api", "show", ""}), ":4\n");
    server.releaseStalls();
    // Going through the parents stops at the time limit too, and keeps nothing of the part it saw.
    server.on("GET", "/api/client-instances",
              FakeResponse::jsonValue(200, {{"items", json::array({{{"id", kClient}, {"name", "agent"}}})}}));
    // The Client list answers normally and the request below it stalls, so time runs out after a
    // first part of the work has succeeded.
    server.on("GET", std::string("/api/client-instances/") + kClient + "/credential-groups", FakeResponse::stall());
    EXPECT_EQ(complete({"client", "credentials", "extend", ""}), ":4\n");
    server.releaseStalls();
    // The Client list was a full answer and may be kept. A second file would mean that the
    // unfinished list of credential groups had been kept as well.
    EXPECT_TRUE(cacheFiles().size() <= 1u);  // the Client list's answer at most
}

TEST_F(IDCompletion, KeepsTheLastAnswerForThirtySeconds) {
    programInstances();
    const std::string both = std::string(kAlpha) + "\talpha\n" + kBeta + "\tbeta\n:4\n";
    // Counts the requests that reached the server. The printed text is the same either way, so
    // only this number tells a kept answer from a new one.
    auto asked = [&] { return server.requests("GET", "/api/api-instances").size(); };

    EXPECT_EQ(complete({"api", "show", ""}), both);
    // An age of exactly 30 seconds still counts as fresh. Asking through "delete" also shows that
    // the answer belongs to the list and not to the command that first needed it.
    runner.now += std::chrono::seconds(30);
    EXPECT_EQ(complete({"api", "delete", ""}), both);
    EXPECT_EQ(asked(), 1u);
    // At 30.001 seconds the answer is too old, so the next call asks again and keeps a new answer
    // with the current time.
    runner.now += std::chrono::milliseconds(1);
    EXPECT_EQ(complete({"api", "show", ""}), both);
    EXPECT_EQ(asked(), 2u);
    // A clock set back does not make an old answer young.
    runner.now -= std::chrono::minutes(5);
    // The answer kept just before now lies five minutes in the future. Its age is negative, which
    // a plain "age at most 30 seconds" test would accept, so a third request is expected.
    EXPECT_EQ(complete({"api", "show", ""}), both);
    EXPECT_EQ(asked(), 3u);
    // Another Team (or server, or context) is another answer.
    runner.env["ZELK_TEAM_ID"] = "team_0000000000000002";
    // The clock has not moved since the last answer was kept, so the changed Team is the only
    // reason for a fourth request.
    EXPECT_EQ(complete({"api", "show", ""}), both);
    EXPECT_EQ(asked(), 4u);
}

TEST_F(IDCompletion, TheKeptAnswerIsPrivateAndHoldsNoSecret) {
    programInstances();
    complete({"api", "show", ""});
    const auto files = cacheFiles();
    // This has to be fatal, because files[0] is read below and would be out of range for an empty
    // vector.
    ASSERT_EQ(files.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(cacheDir().c_str(), &st), 0);
    // The mask leaves the permission bits and drops the file type that st_mode also carries. The
    // directory is open to its owner alone, and the file below must be 0600.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string kept = readFile(files[0]);
    EXPECT_EQ(kept.find(kStoredSession), std::string::npos);
    // Finding the name proves that the file really holds the answer. Without this, an empty file
    // would pass the check for the token.
    EXPECT_NE(kept.find("alpha"), std::string::npos);

    // XDG_CACHE_HOME, when absolute, is the place.
    runner.env["XDG_CACHE_HOME"] = (runner.dir() / "xdg").string();
    complete({"api", "show", ""});
    EXPECT_TRUE(std::filesystem::is_directory(runner.dir() / "xdg" / "zelk"));
}

TEST_F(IDCompletion, AKeptAnswerThatCannotBeTrustedIsIgnored) {
    programInstances();
    const std::string both = std::string(kAlpha) + "\talpha\n" + kBeta + "\tbeta\n:4\n";
    complete({"api", "show", ""});
    // at() throws when no file was kept, which fails the test here instead of spoiling a path that
    // does not exist.
    const auto file = cacheFiles().at(0);
    const std::string good = readFile(file);
    auto asked = [&] { return server.requests("GET", "/api/api-instances").size(); };

    // Each spoil step changes the one kept file in place, and the completion that follows must ask
    // the server and print the true names.
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    // Well-formed content with one name changed. If such a file were used, the output would say
    // "forged" and differ from the expected text.
    const std::string forged =
        std::regex_replace(good, std::regex("alpha"), "forged");  // a readable-by-others or foreign file's
    const std::vector<Case> cases = {
        {"corrupt", [&] { writeFile(file, "{\"items\": [[\"api_"); }},
        {"wrong shape", [&] { writeFile(file, "[1,2,3]"); }},
        {"time out of range",
         [&] { writeFile(file, std::regex_replace(forged, std::regex("\"saved_at\":[0-9]+"), "\"saved_at\":1e300")); }},
        {"readable by others",
         [&] {
             // The content would be accepted by its shape and time, so the mode set after writing
             // is the only reason to ignore it.
             writeFile(file, forged);
             ::chmod(file.c_str(), 0644);
         }},
        {"a link to another file",
         [&] {
             // The target is a regular file with mode 0600 and usable content, which leaves the
             // link itself as the reason to refuse.
             writeFile(runner.dir() / "elsewhere.json", forged);
             ::chmod((runner.dir() / "elsewhere.json").c_str(), 0600);
             // The kept file has to go first, since create_symlink fails when the name already
             // exists.
             std::filesystem::remove(file);
             std::filesystem::create_symlink(runner.dir() / "elsewhere.json", file);
         }},
    };
    size_t expected = asked();
    // The expected count rises by one in every round, so a case in which the spoiled file was used
    // shows up in the count as well as in the text.
    for (const auto& c : cases) {
        c.spoil();
        EXPECT_EQ(complete({"api", "show", ""}), both) << c.name;
        EXPECT_EQ(asked(), ++expected) << c.name;
    }
    // Giving a file to another user normally needs root, so this case runs only then. Root can
    // read the file whatever its mode, so the owner has to be checked explicitly.
    if (::geteuid() == 0) {
        writeFile(file, forged);
        ::chmod(file.c_str(), 0600);
        ASSERT_EQ(::chown(file.c_str(), 12345, 12345), 0);
        EXPECT_EQ(complete({"api", "show", ""}), both) << "foreign-owned";
    }
}

// Every argument named as an id of a kind the service lists completes; the names left out
// below have no list to complete from.
TEST(IDCompletionCoverage, EveryIDArgumentHasACompleter) {
    const std::set<std::string> withoutList = {
        "adapter_id",   // adapters are descriptors, not objects of the context
        "example_id",   // starters of the catalogue
        "request_id",   // request ids are read from responses and logs
        "transfer-id",  // transfers addressed to the user have no list of their own
        "api-key",      // a secret, never offered
        "general",     "name", "old", "new", "source.js", "entry.ts", "uuid", "command",
    };
    Context ctx;
    auto root = app::newRootCommand(ctx);
    cli::addDefaultCommands(*root);
    // A depth-first walk with its own stack. The raw pointers stay valid because root owns the
    // whole tree until the test ends.
    std::vector<const cli::Command*> pending = {root.get()};
    size_t checked = 0;
    while (!pending.empty()) {
        const cli::Command* cmd = pending.back();
        pending.pop_back();
        for (const auto& child : cmd->children()) pending.push_back(child.get());
        // The first word of the usage text is the command's own name, so the loop starts at index
        // 1. For "revoke <client-id> <grant-id>" the arguments get positions 0 and 1.
        const auto words = text::fields(cmd->use);
        size_t position = 0;
        for (size_t i = 1; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w.starts_with("--")) {
                ++i;  // the flag's value
                continue;
            }
            // Three characters are the least that can hold two brackets and a name; other words
            // are literals and take no position.
            if (w.size() < 3 || (w.front() != '<' && w.front() != '[')) continue;
            const std::string name = w.substr(1, w.size() - 2);
            if (!withoutList.contains(name) && name.find("...") == std::string::npos) {
                // The bound is tested first, because a command may have fewer completers than
                // arguments and reading past the end would be undefined.
                EXPECT_TRUE(position < cmd->argCompleters.size() && cmd->argCompleters[position])
                    << cmd->commandPath() << " " << w;
                ++checked;
            }
            // Arguments without a list are counted too. In "<name> <policy-id>" the second
            // completer must sit at index 1 even though the first is not checked.
            ++position;
        }
    }
    // Guards against a silent pass: if the walk or the parsing of the usage text stopped finding
    // arguments, no expectation above would run.
    EXPECT_GT(checked, 50u);
}

}  // namespace
