/*
 * Exercises how the CLI configuration is located, loaded, normalised, written and turned into a
 * control plane URL, along with the private atomic file write beneath it, using real files under
 * the fixture's directory. Tests steer the code through `env` and `ctx.flags`, then check returned
 * values, exact error texts, or the bytes and modes left on disk. Both inputs are state shared
 * within a test, so later expectations often rely on overrides set or cleared earlier, and the
 * order of statements matters.
 */
#include "store/config.h"
#include "store/settings.h"

#include <thread>

#include "store/store_fixture.h"
#include "util/files.h"

namespace zelk::store {
namespace {

using testing::StoreTest;

class ConfigTest : public StoreTest {
protected:
    // The default location under home(). It does not follow `ctx.flags.config`, so a test that
    // sets that flag has to work with its own path.
    std::filesystem::path configPath() const { return home() / "config.json"; }
};

TEST_F(ConfigTest, HomeAndConfigPaths) {
    // Blanks around the value are trimmed before it becomes a path.
    env["ZELK_HOME"] = "  /srv/zelk  ";
    EXPECT_EQ(zelkHomeDir(ctx), "/srv/zelk");
    EXPECT_EQ(cliConfigFilePath(ctx), "/srv/zelk/config.json");
    env.erase("ZELK_HOME");
    EXPECT_EQ(zelkHomeDir(ctx), (dir / "user" / ".zelk").string());
    // A blank HOME counts as no HOME, which leaves a path relative to the working directory.
    env["HOME"] = " ";
    EXPECT_EQ(zelkHomeDir(ctx), ".zelk");
    EXPECT_EQ(cliConfigFilePath(ctx), ".zelk/config.json");
    ctx.flags.config = " other.json";  // not blank: used as given
    EXPECT_EQ(cliConfigFilePath(ctx), " other.json");
    // Only a wholly blank flag counts as unset. The previous value kept its leading blank because
    // the flag, unlike the environment values, is not trimmed.
    ctx.flags.config = "  ";
    EXPECT_EQ(cliConfigFilePath(ctx), ".zelk/config.json");
}

TEST_F(ConfigTest, MissingFileGivesDefaultsWithoutCreatingIt) {
    auto config = loadCLIConfig(ctx);
    ASSERT_TRUE(config.ok()) << config.error().message();
    EXPECT_EQ(config->currentContext, "default");
    EXPECT_EQ(config->contexts.at("default").server, "default");
    EXPECT_EQ(config->servers.at("default").url, "");
    EXPECT_TRUE(config->accounts.empty());
    // Loading must not even create the directory, so this looks at home() rather than at the file
    // alone.
    EXPECT_FALSE(std::filesystem::exists(home()));
    EXPECT_EQ(effectiveCLIContext(ctx, &*config), "default");
    EXPECT_EQ(controlPlaneBaseURL(settings()), "");
}

TEST_F(ConfigTest, WritesTheExactFileFormat) {
    CLIConfigFileData config;
    config.currentContext = "prod";
    config.servers["prod"] = {"https://cp.example.com"};
    // Added after "prod" but expected before it in the output: members are written in key order,
    // not insertion order. Its empty `url` is still written, while empty members of accounts and
    // contexts are left out.
    config.servers["a-server"] = {""};
    config.accounts["prod"] = {"prod", "account:prod", "usr_1", ""};
    config.contexts["prod"] = {"prod", "prod", "team_1", "Ops & <Dev>"};
    config.contexts["b"] = {"a-server", "", "", ""};
    ASSERT_TRUE(writeCLIConfig(ctx, config).ok());
    EXPECT_EQ(readFile(configPath()), R"({
  "schema_version": 2,
  "current_context": "prod",
  "servers": {
    "a-server": {
      "url": ""
    },
    "prod": {
      "url": "https://cp.example.com"
    }
  },
  "accounts": {
    "prod": {
      "server": "prod",
      "credential_ref": "account:prod",
      "user_id": "usr_1"
    }
  },
  "contexts": {
    "b": {
      "server": "a-server"
    },
    "prod": {
      "server": "prod",
      "account": "prod",
      "team_id": "team_1",
      "team_name": "Ops \u0026 \u003cDev\u003e"
    }
  }
}
)");
    auto back = loadCLIConfig(ctx);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->contexts.at("prod").teamName, "Ops & <Dev>");
    EXPECT_EQ(back->accounts.at("prod").userID, "usr_1");
}

TEST_F(ConfigTest, NormalisesOnLoadAndKeepsOtherContextsAsTheyAre) {
    // Three things to normalise at once: a schema version other than 2, a blank current context
    // with no entry to match it, and a member the loader does not know.
    writeFile(configPath(), R"({"schema_version": 9, "current_context": "  ", "servers": {"x": {"url": "u"}},
        "contexts": {"other": {"server": "missing", "account": "nobody"}}, "future_member": [1, 2]})");
    auto config = loadCLIConfig(ctx);
    ASSERT_TRUE(config.ok()) << config.error().message();
    EXPECT_EQ(config->schemaVersion, 2);
    EXPECT_EQ(config->currentContext, "default");
    EXPECT_EQ(config->contexts.at("default").server, "default");
    EXPECT_EQ(config->servers.at("default").url, "");
    EXPECT_EQ(config->contexts.at("other").server, "missing");
    // Only the current context is completed with a server. "other" keeps its dangling name, and no
    // server entry is made up for it.
    EXPECT_EQ(config->servers.count("missing"), 0u);

    ASSERT_TRUE(writeCLIConfig(ctx, *config).ok());
    // Unknown members are accepted on load but not carried along, so rewriting the file drops
    // them.
    EXPECT_EQ(readFile(configPath()).find("future_member"), std::string::npos);

    // A current context with no server points at a server of its own name.
    writeFile(configPath(), R"({"current_context": "dev", "contexts": {"dev": {"account": "a"}}})");
    config = loadCLIConfig(ctx);
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->contexts.at("dev").server, "dev");
    EXPECT_EQ(config->contexts.at("dev").account, "a");
    EXPECT_TRUE(config->servers.count("dev"));
}

// Each input fails differently: empty, cut short, binary, the wrong top-level type, or a wrong
// type at some depth. An empty file is an error, unlike a missing one. The binary string needs its
// explicit length of 11, since construction from the literal alone would stop at the first NUL
// byte.
TEST_F(ConfigTest, MalformedFilesNameThePath) {
    const std::string prefix = "invalid ZELK CLI config file " + configPath().string() + ": ";
    for (const std::string& bad :
         {std::string(""), std::string("{\"current_context\": \"de"), std::string("\x89PNG\r\n\x1a\n\0\0\0", 11),
          std::string("[1, 2]"), std::string(R"({"current_context": 5})"),
          std::string(R"({"contexts": {"a": {"server": ["x"]}}})"), std::string(R"({"servers": "none"})"),
          std::string(R"({"schema_version": "2"})")}) {
        writeFile(configPath(), bad);
        auto config = loadCLIConfig(ctx);
        ASSERT_FALSE(config.ok()) << bad;
        EXPECT_TRUE(config.error().message().starts_with(prefix)) << config.error().message();
        // The message must go on past the prefix, so that it gives a cause and not just the path.
        EXPECT_GT(config.error().message().size(), prefix.size());
    }
    // A read error other than a missing file is reported as it is.
    std::filesystem::remove(configPath());
    // A directory in the file's place fails at reading, before any parsing, so the message lacks
    // the "invalid ZELK CLI config file" prefix.
    std::filesystem::create_directories(configPath());
    auto config = loadCLIConfig(ctx);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error().message(), "read " + configPath().string() + ": is a directory");
}

TEST_F(ConfigTest, PrivateFileModes) {
    CLIConfigFileData config = defaultCLIConfig();
    ASSERT_TRUE(writeCLIConfig(ctx, config).ok());
    EXPECT_EQ(mode(home()), 0700u);
    EXPECT_EQ(mode(configPath()), 0600u);

    ::chmod(configPath().c_str(), 0644);
    // Rewriting a file that was widened to 0644 must bring it back to 0600, so the mode of the old
    // file is not inherited.
    ASSERT_TRUE(writeCLIConfig(ctx, config).ok());
    EXPECT_EQ(mode(configPath()), 0600u);
    EXPECT_TRUE(tempFiles(home()).empty());

    // Nested missing parents are created too; an existing directory keeps its mode.
    std::filesystem::create_directories(dir / "open");
    ::chmod((dir / "open").c_str(), 0755);
    ASSERT_TRUE(util::atomicWritePrivateFile(dir / "open" / "a" / "b" / "f.json", "x").ok());
    EXPECT_EQ(mode(dir / "open"), 0755u);
    EXPECT_EQ(mode(dir / "open" / "a"), 0700u);
    EXPECT_EQ(mode(dir / "open" / "a" / "b"), 0700u);
    EXPECT_EQ(mode(dir / "open" / "a" / "b" / "f.json"), 0600u);
}

TEST_F(ConfigTest, FailedWriteLeavesNoTemporaryFile) {
    // The rename fails because the target is a non-empty directory.
    std::filesystem::create_directories(configPath() / "keep");
    CLIConfigFileData config = defaultCLIConfig();
    auto st = writeCLIConfig(ctx, config);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().message().starts_with("rename ")) << st.error().message();
    // The failure comes at the rename, when the temporary file already exists, so this covers the
    // cleanup on the error path.
    EXPECT_TRUE(tempFiles(home()).empty());
    EXPECT_TRUE(std::filesystem::exists(configPath() / "keep"));

    // A parent that is a file stops the write before anything is created.
    writeFile(dir / "plain", "previous");
    st = util::atomicWritePrivateFile(dir / "plain" / "config.json", "new");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(readFile(dir / "plain"), "previous");
}

TEST_F(ConfigTest, ConcurrentWritersNeverExposeAPartialFile) {
    const std::filesystem::path target = dir / "shared.json";
    // Different letters and different lengths make every partial state visible: a truncated file,
    // or 200,000 of one letter followed by 100,000 of the other, equals neither string.
    const std::string a(200000, 'a'), b(300000, 'b');
    // Written before the reader starts, so that its first pass already finds a whole file.
    ASSERT_TRUE(util::atomicWritePrivateFile(target, a).ok());
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done) {
            std::string seen = readFile(target);
            if (seen != a && seen != b) ++bad;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            // Writer 0 writes `a` and writer 1 writes `b`, 20 times each, giving 40 competing
            // replacements of one target.
            for (int i = 0; i < 20; ++i) EXPECT_TRUE(util::atomicWritePrivateFile(target, w ? b : a).ok());
        });
    for (auto& t : writers) t.join();
    // Set only after both writers have ended, so the reader watches every replacement, and before
    // the join below, which would otherwise never return.
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(tempFiles(dir).empty());
}

// The context is taken from the flag, then ZELK_CONTEXT, then the file. The URL is taken from the
// server flag, then ZELK_API_BASE, then the chosen context's server. Each step adds a stronger
// source while the weaker ones stay set.
TEST_F(ConfigTest, EffectiveContextAndBaseURLPrecedence) {
    CLIConfigFileData config = defaultCLIConfig();
    config.currentContext = "prod";
    config.contexts["prod"] = {"prod", "", "", ""};
    config.contexts["stage"] = {"stage", "", "", ""};
    config.servers["prod"] = {"https://prod.example.com/"};
    config.servers["stage"] = {"https://stage.example.com"};
    ASSERT_TRUE(writeCLIConfig(ctx, config).ok());

    EXPECT_EQ(effectiveCLIContext(ctx, &config), "prod");
    // Without a configuration, and with neither flag nor environment set, the name falls back to
    // "default".
    EXPECT_EQ(effectiveCLIContext(ctx, nullptr), "default");
    EXPECT_EQ(controlPlaneBaseURL(settings()), "https://prod.example.com");
    env["ZELK_CONTEXT"] = " stage ";
    EXPECT_EQ(effectiveCLIContext(ctx, &config), "stage");
    EXPECT_EQ(controlPlaneBaseURL(settings()), "https://stage.example.com");
    ctx.flags.context = "prod";
    EXPECT_EQ(effectiveCLIContext(ctx, &config), "prod");
    EXPECT_EQ(loadCLIConfig(ctx)->currentContext, "prod");  // neither changes the file

    env["ZELK_API_BASE"] = " https://env.example.com/ ";
    EXPECT_EQ(controlPlaneBaseURL(settings()), "https://env.example.com");
    ctx.flags.server = "https://flag.example.com//";
    EXPECT_EQ(controlPlaneBaseURL(settings()), "https://flag.example.com");

    // An unreadable configuration gives no URL rather than an error.
    ctx.flags.server.clear();
    // The flag and the variable both have to go first, or they would supply the URL and the broken
    // file would not matter.
    env.erase("ZELK_API_BASE");
    writeFile(home() / "config.json", "{");
    EXPECT_EQ(controlPlaneBaseURL(settings()), "");
}

TEST_F(ConfigTest, SessionBaseURLNormalisation) {
    struct Case {
        std::string in, want;
    };
    // Query and fragment go before the trailing slashes: "/base//?q=1#frag" becomes "/base//",
    // then "/base". The scheme is lowercased, an escaped %2F stays escaped, and text that is no
    // URL still loses its trailing slashes.
    for (const auto& c : std::vector<Case>{
             {" https://cp.example.com/ ", "https://cp.example.com"},
             {"https://cp.example.com/base//?q=1#frag", "https://cp.example.com/base"},
             {"https://cp.example.com?", "https://cp.example.com"},
             {"HTTPS://cp.example.com/a%2Fb/", "https://cp.example.com/a%2Fb"},
             {"http://[::1]:8080/", "http://[::1]:8080"},
             {"::not a url//", "::not a url"},
             {"", ""},
         })
        EXPECT_EQ(normalizeSessionBaseURL(c.in), c.want) << c.in;
    EXPECT_EQ(normalizeServerURL(" https://x// "), "https://x");
    EXPECT_EQ(normalizeCLIContext("  "), "default");
    EXPECT_EQ(normalizeCLIContext(" prod "), "prod");
}

TEST_F(ConfigTest, ContextSuppliesDefaultsOnlyForItsOwnServer) {
    CLIConfigFileData config = defaultCLIConfig();
    config.servers["default"] = {"https://cp.example.com/"};
    // With no server flag or ZELK_API_BASE in force, the base is not compared, so even an
    // unrelated URL is accepted.
    EXPECT_TRUE(contextCanSupplyDefaultsForBase(ctx, config, "default", "https://anything"));
    ctx.flags.server = "https://cp.example.com";
    EXPECT_TRUE(contextCanSupplyDefaultsForBase(ctx, config, "default", "https://cp.example.com/?x#y"));
    EXPECT_FALSE(contextCanSupplyDefaultsForBase(ctx, config, "default", "https://other.example.com"));
    EXPECT_FALSE(contextCanSupplyDefaultsForBase(ctx, config, "missing", "https://cp.example.com"));
    // A blank flag counts as unset, which lets ZELK_API_BASE take over as the explicit server.
    ctx.flags.server = " ";
    env["ZELK_API_BASE"] = "https://other.example.com";
    EXPECT_FALSE(contextCanSupplyDefaultsForBase(ctx, config, "default", controlPlaneBaseURL(settings())));
    config.servers["default"].url = "";
    // An empty variable is no override either, so the context may supply its defaults although its
    // own URL is empty.
    env["ZELK_API_BASE"] = "";
    EXPECT_TRUE(contextCanSupplyDefaultsForBase(ctx, config, "default", controlPlaneBaseURL(settings())));
}

TEST_F(ConfigTest, EnsureContextForServerAfterSignIn) {
    // No file exists yet, so the call starts from the defaults, stores the trimmed URL and links
    // context, server and account under the one name.
    ASSERT_TRUE(ensureCLIContextForServer(settings(), " https://cp.example.com/ ").ok());
    auto config = loadCLIConfig(ctx);
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->servers.at("default").url, "https://cp.example.com");
    EXPECT_EQ(config->contexts.at("default").account, "default");
    EXPECT_EQ(config->accounts.at("default").server, "default");
    EXPECT_EQ(config->accounts.at("default").credentialRef, "account:default");

    // A new context named on the command line gets its own server and account; an existing
    // account keeps its credential reference.
    ctx.flags.context = "work";
    // The account exists before its context does, with a custom reference and no server. The call
    // must fill in the server and leave the reference alone.
    config->accounts["work"] = {"", "custom-ref", "", ""};
    ASSERT_TRUE(writeCLIConfig(ctx, *config).ok());
    ASSERT_TRUE(ensureCLIContextForServer(settings(), "https://work.example.com").ok());
    config = loadCLIConfig(ctx);
    // The flag chooses which context is set up but does not make it the current one in the file.
    EXPECT_EQ(config->currentContext, "default");
    EXPECT_EQ(config->contexts.at("work").server, "work");
    EXPECT_EQ(config->servers.at("work").url, "https://work.example.com");
    EXPECT_EQ(config->accounts.at("work").credentialRef, "custom-ref");
    EXPECT_EQ(config->accounts.at("work").server, "work");

    // Unlike a missing file, one that does not parse makes the call fail instead of being replaced
    // by defaults.
    writeFile(home() / "config.json", "nope");
    EXPECT_FALSE(ensureCLIContextForServer(settings(), "https://x").ok());
}

TEST_F(ConfigTest, ManyContextsLoadAndWriteInLinearTime) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr int n = 20'000;
#else
    // Large enough for quadratic work to be felt: 80,000 squared is 6.4 billion steps. The
    // sanitizer build runs slower and uses a smaller count, which still includes the c12345 looked
    // up below.
    constexpr int n = 80'000;
#endif
    CLIConfigFileData config = defaultCLIConfig();
    for (int i = 0; i < n; ++i) config.contexts["c" + std::to_string(i)] = {"s" + std::to_string(i), "", "", ""};
    ASSERT_TRUE(writeCLIConfig(ctx, config).ok());
    auto loaded = loadCLIConfig(ctx);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    // The extra one is the "default" context that defaultCLIConfig() supplies.
    EXPECT_EQ(loaded->contexts.size(), static_cast<size_t>(n) + 1);
    EXPECT_EQ(loaded->contexts.at("c12345").server, "s12345");
}

TEST_F(ConfigTest, DevicesAndFIFOsAreRefusedAtOnce) {
    // Opening a FIFO to read normally blocks until a writer appears, and /dev/zero has no end. The
    // type must therefore be checked before any read, or this test would hang rather than fail.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    for (const std::string& path : {std::string("/dev/zero"), (dir / "fifo.json").string()}) {
        ctx.flags.config = path;
        auto config = loadCLIConfig(ctx);
        ASSERT_FALSE(config.ok()) << path;
        EXPECT_EQ(config.error().message(), "open " + path + ": not a regular file");
    }
}

}  // namespace
}  // namespace zelk::store
