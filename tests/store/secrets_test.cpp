/*
 * Tests how the CLI finds, reads and writes its stored credentials: the file's path, the key a
 * server's credential is kept under, and whether the environment or the file wins on lookup. The
 * tests change env, flags or files on the fixture's fake context and then call settings(), which
 * loads the settings again, so each change counts from the next call on. Saves and lookups meet
 * only through the store key, so a test that switches context or server also switches which entry
 * it touches.
 */
#include "store/secrets.h"
#include "store/settings.h"

#include "store/config.h"
#include "store/store_fixture.h"

namespace zelk::store {
namespace {

using testing::StoreTest;

class SecretsTest : public StoreTest {
protected:
    // The location expected while neither of the two path variables is set.
    std::filesystem::path secretsPath() const { return home() / "secrets.json"; }

    // prod is current and signed in on https://prod.example.com; stage has a server but no account.
    void writeTwoContexts() {
        CLIConfigFileData config = defaultCLIConfig();
        config.currentContext = "prod";
        config.servers["prod"] = {"https://prod.example.com"};
        config.servers["stage"] = {"https://stage.example.com"};
        // The second field is the credential reference, which the tests expect back unchanged as
        // prod's store key.
        config.accounts["prod-account"] = {"prod", "account:prod", "", ""};
        config.contexts["prod"] = {"prod", "prod-account", "", ""};
        config.contexts["stage"] = {"stage", "", "", ""};
        // A failed ASSERT leaves only this helper; the calling test records the failure and runs
        // on.
        ASSERT_TRUE(writeCLIConfig(ctx, config).ok());
    }
};

TEST_F(SecretsTest, FilePathPrecedence) {
    EXPECT_EQ(cliSessionFilePath(ctx), secretsPath().string());
    // The surrounding spaces must be trimmed from the path.
    env["ZELK_SECRET_STORE_FILE"] = " /b/secrets.json ";
    EXPECT_EQ(cliSessionFilePath(ctx), "/b/secrets.json");
    // The other variable is still set here, so this one has to win over it.
    env["ZELK_SESSION_FILE"] = " /a/secrets.json";
    EXPECT_EQ(cliSessionFilePath(ctx), "/a/secrets.json");
}

TEST_F(SecretsTest, StoreKeyForms) {
    // No configuration file: the default context has no account.
    EXPECT_EQ(cliSessionStoreKey(settings(), "https://cp.example.com"), "context:default");

    writeTwoContexts();
    EXPECT_EQ(cliSessionStoreKey(settings(), "https://prod.example.com"), "account:prod");
    ctx.flags.context = "stage";
    EXPECT_EQ(cliSessionStoreKey(settings(), "https://stage.example.com"), "context:stage");

    // Another server than the context's: its own key, never the context's credential.
    ctx.flags.context.clear();
    ctx.flags.server = "https://other.example.com/";
    // The key is built from the cleaned address: the trailing slash, query and fragment are
    // dropped, so spellings of one server share an entry.
    EXPECT_EQ(cliSessionStoreKey(settings(), "https://other.example.com/?x=1#f"),
              "explicit-server:https://other.example.com");
    // The context's own server named explicitly still uses the context's key.
    ctx.flags.server = "https://prod.example.com";
    // Extra trailing slashes must not make the context's server look like a different one.
    EXPECT_EQ(cliSessionStoreKey(settings(), "https://prod.example.com//"), "account:prod");

    // A context whose account has no credential reference falls back to its account name.
    auto config = loadCLIConfig(ctx);
    // Blanks count as no reference, so the key becomes "account:" plus the account's map name,
    // "prod-account".
    config->accounts["prod-account"].credentialRef = "  ";
    ASSERT_TRUE(writeCLIConfig(ctx, *config).ok());
    EXPECT_EQ(cliSessionStoreKey(settings(), "https://prod.example.com"), "account:prod-account");

    // An unreadable configuration falls back to the effective context name.
    writeFile(home() / "config.json", "{");
    env["ZELK_CONTEXT"] = "ci";
    EXPECT_EQ(cliSessionStoreKey(settings(), "https://prod.example.com"), "context:ci");
    // ZELK_CONTEXT is still "ci" here and does not change the profile name; the flag below does,
    // once trimmed.
    EXPECT_EQ(cliSessionProfileName(settings()), "default");
    ctx.flags.context = " ops ";
    EXPECT_EQ(cliSessionProfileName(settings()), "ops");
}

TEST_F(SecretsTest, LookupPrecedence) {
    writeTwoContexts();
    const std::string base = "https://prod.example.com";
    // With nothing stored, a lookup gives an empty string.
    EXPECT_EQ(cliSessionTokenForBase(settings(), base), "");
    EXPECT_EQ(cliAPIKeyForBase(settings(), base), "");

    ASSERT_TRUE(saveCLISessionToken(settings(), base, "stored-session").ok());
    env["ZELK_API_KEY"] = " env-key ";
    EXPECT_EQ(cliSessionTokenForBase(settings(), base), "stored-session");  // wins over ZELK_API_KEY downstream
    EXPECT_EQ(cliAPIKeyForBase(settings(), base), "env-key");
    env["ZELK_SESSION_TOKEN"] = " env-session ";
    EXPECT_EQ(cliSessionTokenForBase(settings(), base), "env-session");

    // With ZELK_SESSION_TOKEN set the file is not needed at all.
    writeFile(secretsPath(), "garbage");
    EXPECT_EQ(cliSessionTokenForBase(settings(), base), "env-session");
    env.erase("ZELK_SESSION_TOKEN");
    env.erase("ZELK_API_KEY");
    EXPECT_EQ(cliSessionTokenForBase(settings(), base), "");  // malformed file: no stored credential
    EXPECT_EQ(cliAPIKeyForBase(settings(), base), "");

    // A session stored for the context is not sent to another server.
    std::filesystem::remove(secretsPath());
    // The garbage file had to be removed first, because a save fails on a file it cannot parse.
    ASSERT_TRUE(saveCLISessionToken(settings(), base, "prod-session").ok());
    ctx.flags.server = "https://other.example.com";
    EXPECT_EQ(cliSessionTokenForBase(settings(), "https://other.example.com"), "");
}

TEST_F(SecretsTest, WritesKeepOneCredentialPerKey) {
    writeTwoContexts();
    const std::string base = "https://prod.example.com";
    ASSERT_TRUE(saveCLISessionToken(settings(), base, "s1").ok());
    // Both saves use the key "account:prod", so storing k1 must also drop s1 from the sessions.
    ASSERT_TRUE(saveCLIAPIKey(settings(), base, "k1").ok());
    auto file = loadCLISessionFile(ctx);
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(file->sessions.empty());
    EXPECT_EQ(file->apiKeys.at("account:prod"), "k1");

    ASSERT_TRUE(saveCLISessionToken(settings(), base, "s2").ok());
    file = loadCLISessionFile(ctx);
    EXPECT_TRUE(file->apiKeys.empty());
    // Compares exact bytes: the emptied api_keys map is left out, the indent is two spaces and the
    // file ends in a newline.
    EXPECT_EQ(readFile(secretsPath()), "{\n  \"sessions\": {\n    \"account:prod\": \"s2\"\n  }\n}\n");

    // Deleting the session keeps a key stored under the same name, and other names' entries.
    ctx.flags.context = "stage";
    ASSERT_TRUE(saveCLIAPIKey(settings(), "https://stage.example.com", "stage-key").ok());
    // The session replaces stage's API key and the next save replaces the session in turn, leaving
    // stage with just the key.
    ASSERT_TRUE(saveCLISessionToken(settings(), "https://stage.example.com", "ignored").ok());
    ASSERT_TRUE(saveCLIAPIKey(settings(), "https://stage.example.com", "stage-key").ok());
    ctx.flags.context.clear();
    ASSERT_TRUE(deleteCLISessionToken(settings(), base).ok());
    // Removing s2 empties the sessions map, so that member goes too, while stage's entry under its
    // context name stays.
    EXPECT_EQ(readFile(secretsPath()), "{\n  \"api_keys\": {\n    \"context:stage\": \"stage-key\"\n  }\n}\n");
    // The file holds credentials, so only its owner may read or write it.
    EXPECT_EQ(mode(secretsPath()), 0600u);
}

TEST_F(SecretsTest, MalformedFileFailsWritesAndStaysUnchanged) {
    const std::string prefix = "invalid ZELK CLI session file " + secretsPath().string() + ": ";
    // Two inputs are not JSON at all, and two are valid JSON with a wrong type: a number as a
    // session and an array as the key map. The explicit length 4 is needed because the bytes
    // contain a NUL, at which the string would otherwise end after two.
    for (const std::string& bad : {std::string("{\"sessions\": {\"a\": "), std::string("\xff\xfe\x00\x01", 4),
                                   std::string(R"({"sessions": {"a": 1}})"), std::string(R"({"api_keys": []})")}) {
        writeFile(secretsPath(), bad);
        // The unary plus turns each lambda into a plain function pointer; without it the three
        // would have different types and could not share one list.
        for (auto write : {+[](Settings& s) { return saveCLISessionToken(s, "https://x", "t"); },
                           +[](Settings& s) { return saveCLIAPIKey(s, "https://x", "k"); },
                           +[](Settings& s) { return deleteCLISessionToken(s, "https://x"); }}) {
            auto st = write(settings());
            ASSERT_FALSE(st.ok());
            EXPECT_TRUE(st.error().message().starts_with(prefix)) << st.error().message();
        }
        // None of the three failed writes, the delete included, may have touched the file's bytes.
        EXPECT_EQ(readFile(secretsPath()), bad);
    }
}

TEST_F(SecretsTest, UnknownMembersLoadAndNullMapsAreEmpty) {
    writeFile(secretsPath(), R"({"sessions": null, "api_keys": {"context:default": "k"}, "vault": {"x": 1}})");
    auto file = loadCLISessionFile(ctx);
    ASSERT_TRUE(file.ok()) << file.error().message();
    EXPECT_TRUE(file->sessions.empty());
    // No configuration file exists, so the store key is "context:default", the name used in the
    // JSON above.
    EXPECT_EQ(cliAPIKeyForBase(settings(), "https://cp.example.com"), "k");
}

}  // namespace
}  // namespace zelk::store
