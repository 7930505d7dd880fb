/*
 * Exercises a policy project from its manifest on disk to the draft content built from it. Loading
 * finds the manifest, decodes it with unknown keys refused, validates it, and then reads the entry
 * source and the fixture files, each of which must lie inside the project directory. Fixtures may
 * be JSON or YAML, and both end up as the same normalized records. The tests build throw-away
 * projects, mostly by editing one part of a valid manifest, and compare exact error messages, so
 * both the wording and the order of the checks are pinned.
 */
#include "policyproject/project.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/command_test.h"

namespace zelk::policyproject {
namespace {

namespace fs = std::filesystem;

// A throw-away project directory.
class ProjectDir {
public:
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer; that is
    // why the path is first copied into a string.
    ProjectDir() {
        std::string templ = (fs::temp_directory_path() / "zelk-project-XXXXXX").string();
        root_ = fs::path(mkdtemp(templ.data()));
    }
    // Removal does not follow symbolic links: a link to another directory is deleted as a link and
    // its target keeps its files.
    ~ProjectDir() { fs::remove_all(root_); }

    const fs::path& root() const { return root_; }
    // Tests write names such as `src/policy.ts` into an empty root, so they rely on the helper to
    // create the parent directories.
    void write(const std::string& relative, const std::string& content) const {
        testing::writeFile(root_ / relative, content);
    }

private:
    fs::path root_;
};

// The valid structured manifest that many tests edit by searching for exact fragments. Changing
// its spacing or wording breaks those edits, since replacing at a position that was not found
// throws. The `extra` key and the order of `z` before `a` are there for the free-form and sorting
// checks.
const std::string kStructured = R"({
  "api_version": "zelk.dev/v1", "kind": "PolicyProject",
  "metadata": {"name": "Read only", "description": "GET only", "summary": "s", "difficulty": "beginner", "tags": ["a"]},
  "config": {"type": "structured", "adapter_scope": "github",
    "definition": {"when": {"method": {"in": ["GET"]}, "extra": 1},
      "then": {"decision": "allow"}, "otherwise": {"decision": "deny", "reason": "read only", "parameters": {"z": 1, "a": 2}}}},
  "code": null
})";

// A scripted manifest with the given fixtures array and config additions.
std::string scriptedManifest(const std::string& fixtures = "[]", const std::string& scope = "github",
                             const std::string& extraConfig = "") {
    // The extra config text is pasted right after the scope's closing quote, so it must start with
    // a comma. The fixtures argument is a complete JSON array.
    return R"({"api_version": "zelk.dev/v1", "kind": "PolicyProject",
      "metadata": {"name": "Scripted", "description": "d"},
      "config": {"type": "scripted", "adapter_scope": ")" +
           scope + "\"" + extraConfig + R"(},
      "code": {"language": "typescript", "entry": "src/policy.ts"},
      "fixtures": )" +
           fixtures + "}";
}

// Both additions are pasted behind an existing member and must start with a comma. There is no
// adapter_id by default, so a loaded fixture takes it from the manifest's scope.
std::string fixtureJSON(const std::string& key, const std::string& metadataExtra = "", const std::string& rest = "") {
    return R"({"metadata": {"key": ")" + key + R"(", "name": "n", "enabled": true)" + metadataExtra +
           R"(}, "request": {"method": "GET", "path": "/repos", "headers": {"x": "y"}},
              "expectation": {"decision": "allow", "status": 200})" +
           rest + "}";
}

// The marker for success makes an unexpected load show up as a mismatch in comparisons with an
// error text.
std::string loadError(const ProjectDir& dir, const std::string& path = "") {
    auto p = load(path, dir.root());
    return p.ok() ? "<loaded>" : p.error().message();
}

TEST(ProjectLoad, ResolvesManifestFromBlankPathDirectoryOrFile) {
    ProjectDir dir;
    dir.write("zelk-policy.json", kStructured);
    dir.write("other-name.txt", kStructured);

    // A path of blanks means the directory passed as the second argument, and the default manifest
    // name is looked up there.
    auto fromBlank = load("  ", dir.root());
    ASSERT_TRUE(fromBlank.ok()) << fromBlank.error().message();
    EXPECT_EQ(fromBlank->manifest, (dir.root() / "zelk-policy.json").string());
    EXPECT_EQ(fromBlank->root, dir.root().string());

    // An absolute path does not depend on the second argument, here `/`, and its trailing slash
    // does not show in the manifest path.
    auto fromDir = load(dir.root().string() + "/", "/");
    ASSERT_TRUE(fromDir.ok());
    EXPECT_EQ(fromDir->manifest, (dir.root() / "zelk-policy.json").string());

    // When the path is a file, that file is the manifest whatever its name or extension.
    auto fromFile = load("other-name.txt", dir.root());
    ASSERT_TRUE(fromFile.ok());
    EXPECT_EQ(fromFile->manifest, (dir.root() / "other-name.txt").string());
    // A structured project has no code, so its entry path is empty.
    EXPECT_EQ(fromFile->entryPath(), "");
}

TEST(ProjectLoad, ReportsMissingProjectAndManifest) {
    ProjectDir dir;
    // The project path is quoted as the caller gave it, while the manifest error on the next line
    // shows the full path.
    EXPECT_EQ(loadError(dir, "missing"), "find Policy project: stat missing: no such file or directory");
    EXPECT_EQ(loadError(dir), "read Policy project manifest: open " + (dir.root() / "zelk-policy.json").string() +
                                  ": no such file or directory");
    dir.write("zelk-policy.json", "{");
    EXPECT_TRUE(loadError(dir).starts_with("Policy project manifest is invalid: ")) << loadError(dir);
}

TEST(ProjectDecode, RejectsUnknownKeysAtEveryRecordLevel) {
    struct Case {
        std::string from, to, field;
    };
    // `Root` and `source` resemble values that loading fills in on the project itself, and a
    // manifest must not be able to set them. The other edits put a stray key into the metadata,
    // the config, the definition and each of the two outcomes.
    const Case cases[] = {
        {R"("code": null)", R"("code": null, "Root": "/")", "Root"},
        {R"("code": null)", R"("code": null, "source": "x")", "source"},
        {R"("difficulty")", R"("owner": 1, "difficulty")", "owner"},
        {R"("adapter_scope")", R"("mode": 1, "adapter_scope")", "mode"},
        {R"("when")", R"("unless": {}, "when")", "unless"},
        {R"({"decision": "allow"})", R"({"decision": "allow", "status": 1})", "status"},
        {R"("reason": "read only")", R"("reason": "read only", "why": "")", "why"},
    };
    for (const auto& c : cases) {
        std::string manifest = kStructured;
        manifest.replace(manifest.find(c.from), c.from.size(), c.to);
        auto p = decodeProject(manifest);
        ASSERT_FALSE(p.ok()) << c.to;
        EXPECT_EQ(p.error().message(), "json: unknown field \"" + c.field + "\"");
    }
    // The position is found in one copy of the manifest and applied to another, which works
    // because both calls build the same text. The 7 is the length of the key with its quotes, so
    // the stray key lands just in front of it.
    auto code =
        decodeProject(scriptedManifest().replace(scriptedManifest().find("\"entry\""), 7, "\"main\": 1, \"entry\""));
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error().message(), "json: unknown field \"main\"");
    auto fixture = decodeProject(scriptedManifest(R"([{"file": "a.json", "path": "b"}])"));
    ASSERT_FALSE(fixture.ok());
    EXPECT_EQ(fixture.error().message(), "json: unknown field \"path\"");
}

TEST(ProjectDecode, FreeFormObjectsAcceptAnyKeysButTypesAreChecked) {
    auto p = decodeProject(kStructured);
    ASSERT_TRUE(p.ok()) << p.error().message();
    // Unknown keys inside `when` are kept, not refused, and numbers are held as doubles, which is
    // why later dumps show 1.0.
    EXPECT_EQ(p->config.definition->when->at("extra"), 1.0);
    EXPECT_EQ(p->metadata.tags, std::vector<std::string>{"a"});

    // The error names the full path of the field and both types, so a wrong type deep in the
    // manifest can be found.
    auto bad = decodeProject(R"({"config": {"definition": {"when": []}}})");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(),
              "json: cannot unmarshal array into field \"config.definition.when\" of type object");
    auto badName = decodeProject(R"({"metadata": {"name": 5}})");
    ASSERT_FALSE(badName.ok());
    EXPECT_EQ(badName.error().message(), "json: cannot unmarshal number into field \"metadata.name\" of type string");
    // At the top level there is no field to name, so the message speaks of the value instead.
    auto badTop = decodeProject("[]");
    ASSERT_FALSE(badTop.ok());
    EXPECT_EQ(badTop.error().message(), "json: cannot unmarshal array into value of type object");
}

TEST(ProjectValidate, ReportsFirstFailureInOrder) {
    struct Case {
        std::string from, to, message;
    };
    const std::string kind = "Policy project requires api_version \"zelk.dev/v1\" and kind \"PolicyProject\"";
    // Decision names are compared exactly: neither `Allow` nor a leading space is accepted.
    // Fixture numbers in the messages count from 1. In the last case `b.YML` passes, so the
    // extension check ignores case and the error is the duplicate that follows. Replacing the null
    // code with fixtures also shows that a missing code is accepted as null.
    const Case cases[] = {
        {R"("zelk.dev/v1")", R"("zelk.dev/v2")", kind},
        {R"("PolicyProject")", R"("Project")", kind},
        {R"("name": "Read only")", R"("name": " ")", "Policy project metadata.name is required"},
        {R"("beginner")", R"("expert")",
         "Policy project metadata.difficulty must be beginner, intermediate, or advanced"},
        {R"("type": "structured")", R"("type": "Structured")",
         "Policy project config.type must be structured or scripted"},
        {R"("code": null)", R"("code": {"language": "typescript", "entry": "a.ts"})",
         "Structured Policy project code must be null"},
        {R"("when": {"method": {"in": ["GET"]}, "extra": 1},)", R"("when": null,)",
         "Structured Policy project config.definition.when must be a JSON object"},
        {R"("when": {"method": {"in": ["GET"]}, "extra": 1},)", "",
         "Structured Policy project config.definition.when must be a JSON object"},
        {R"({"decision": "allow"})", R"({"decision": "Allow"})",
         "Structured Policy project then and otherwise decisions are invalid"},
        {R"({"decision": "allow"})", R"({"decision": " allow"})",
         "Structured Policy project then and otherwise decisions are invalid"},
        {R"("adapter_scope": "github",)", R"("adapter_scope": "github", "rate_limit_profiles": {"a": {}},)",
         "Structured Policy project cannot declare rate_limit_profiles"},
        {R"("code": null)", R"("fixtures": [{"file": "a.json"}, {"file": "b.txt"}])",
         "Policy project fixture 2 requires a .json, .yaml, or .yml file"},
        {R"("code": null)", R"("fixtures": [{"file": "a.json"}, {"file": "  "}])",
         "Policy project fixture 2 requires a .json, .yaml, or .yml file"},
        {R"("code": null)", R"("fixtures": [{"file": "a.json"}, {"file": "b.YML"}, {"file": "a.json"}])",
         "Policy project fixture file \"a.json\" is duplicated"},
    };
    for (const auto& c : cases) {
        std::string manifest = kStructured;
        manifest.replace(manifest.find(c.from), c.from.size(), c.to);
        auto p = decodeProject(manifest);
        // Decoding has to succeed first, which shows that these rules belong to validation and not
        // to the decoder.
        ASSERT_TRUE(p.ok()) << c.to << ": " << p.error().message();
        auto s = validate(*p);
        ASSERT_FALSE(s.ok()) << c.to;
        EXPECT_EQ(s.error().message(), c.message) << c.to;
    }

    std::string emptyProfiles = kStructured;
    // A replacement of length 0 is an insertion, so the empty profiles go in front of the scope
    // key.
    emptyProfiles.replace(emptyProfiles.find(R"("adapter_scope")"), 0, R"("rate_limit_profiles": {}, )");
    // 39 is the length of the matched object, so `when` becomes `{}`. An empty object is accepted,
    // unlike the null or missing one refused above, and an empty profiles object does not count as
    // declaring any.
    emptyProfiles.replace(emptyProfiles.find(R"({"method": {"in": ["GET"]}, "extra": 1})"), 39, "{}");
    auto accepted = decodeProject(emptyProfiles);
    ASSERT_TRUE(accepted.ok()) << accepted.error().message();
    EXPECT_TRUE(validate(*accepted).ok());
}

TEST(ProjectValidate, ScriptedProjectsNeedTypescriptEntry) {
    const std::string message = "Scripted Policy project code requires language typescript and an entry file";
    struct Case {
        std::string code;
        std::string expected;
    };
    // Unlike fixture extensions, `.ts` is matched with its case. It must also end the file name
    // itself: `src.ts/policy` has it on the directory and is refused.
    const Case cases[] = {
        {R"({"language": "typescript", "entry": "src/policy.ts"})", ""},
        {R"({"language": "typescript", "entry": "src/policy.TS"})", message},
        {R"({"language": "typescript", "entry": "src/policy"})", message},
        {R"({"language": "typescript", "entry": "src.ts/policy"})", message},
        {R"({"language": "typescript", "entry": " "})", message},
        {R"({"language": "javascript", "entry": "src/policy.ts"})", message},
        {"null", message},
    };
    for (const auto& c : cases) {
        std::string manifest = scriptedManifest();
        std::string from = R"({"language": "typescript", "entry": "src/policy.ts"})";
        manifest.replace(manifest.find(from), from.size(), c.code);
        auto p = decodeProject(manifest);
        ASSERT_TRUE(p.ok());
        auto s = validate(*p);
        EXPECT_EQ(s.ok() ? "" : s.error().message(), c.expected) << c.code;
    }
    // The code is valid here, so the definition is what gets refused. A scripted project takes its
    // behaviour from the source file alone.
    auto withDefinition = decodeProject(scriptedManifest("[]", "", R"(, "definition": {"when": {}})"));
    ASSERT_TRUE(withDefinition.ok());
    EXPECT_EQ(validate(*withDefinition).error().message(), "Scripted Policy project cannot declare config.definition");
}

TEST(ProjectLoad, ScriptedProjectWithFixturesBuildsDraftContent) {
    ProjectDir dir;
    dir.write("zelk-policy.json", scriptedManifest(R"([{"file": "cases/read.json"}, {"file": "cases/Write.YAML"}])",
                                                   "github", R"(, "rate_limit_profiles": {"burst": {"limit": 5}})"));
    // The leading newline and the indentation must survive loading and show up again in the draft,
    // so the source is stored untrimmed.
    const std::string source = "\n  return 'allow';\n";
    dir.write("src/policy.ts", source);
    dir.write("cases/read.json",
              fixtureJSON("read-repos", "", R"(, "context_overrides": {"api_instance": {"b": 1, "a": 2}})"));
    // The YAML fixture carries the awkward cases: a blank adapter_id, a path with leading spaces,
    // a bare `yes`, a `~` and both integer and fractional numbers. The upper-case extension must
    // still select the YAML reader.
    dir.write("cases/Write.YAML", R"(
metadata:
  key: write-repos
  name: Write
  enabled: false
  adapter_id: " "
request: {method: POST, path: "  /repos", body: {count: 3, ratio: 0.5, ok: yes, none: ~, flag: true}}
expectation:
  decision: deny
)");
    auto p = load(dir.root().string(), "/");
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(p->source, source);
    EXPECT_EQ(p->entryPath(), (dir.root() / "src/policy.ts").string());
    ASSERT_EQ(p->cases.size(), 2u);
    // A blank adapter_id counts as absent and is replaced by the manifest's scope.
    EXPECT_EQ(p->cases[1].metadata.adapterID, "github");
    EXPECT_EQ(p->cases[1].metadata.enabled, false);

    OrderedJson content = p->draftContent();
    std::vector<std::string> keys;
    // The container keeps insertion order, so walking it shows the order in which keys will be
    // written: here they must be sorted by name.
    for (const auto& [k, v] : content.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"definition", "fixtures", "policy", "version"}));
    EXPECT_EQ(content["version"], "v1");
    EXPECT_EQ(content["policy"].dump(),
              R"({"adapter_scope":"github","description":"d","name":"Scripted","type":"scripted"})");
    // The integer 5 comes out as 5.0, since numbers are held as doubles, and the source keeps its
    // surrounding whitespace.
    EXPECT_EQ(
        content["definition"].dump(),
        R"({"adapter_scope":"github","rate_limit_profiles":{"burst":{"limit":5.0}},"source":"\n  return 'allow';\n","source_language":"typescript","type":"scripted"})");
    // The fixture record has a fixed order of metadata, request, expectation and overrides, while
    // free-form objects are sorted: `headers` moves ahead of `method`, and `b` and `a` change
    // places.
    EXPECT_EQ(
        content["fixtures"][0].dump(),
        R"({"metadata":{"key":"read-repos","name":"n","enabled":true,"adapter_id":"github"},"request":{"headers":{"x":"y"},"method":"GET","path":"/repos"},"expectation":{"decision":"allow","status":200.0},"context_overrides":{"api_instance":{"a":2.0,"b":1.0}}})");
    // `yes` stays a string, `~` becomes null and 3 becomes 3.0, so a YAML fixture ends up in the
    // same form as a JSON one. The spaces before the path are kept, and validation still accepts
    // it.
    EXPECT_EQ(
        content["fixtures"][1].dump(),
        R"({"metadata":{"key":"write-repos","name":"Write","enabled":false,"adapter_id":"github"},"request":{"body":{"count":3.0,"flag":true,"none":null,"ok":"yes","ratio":0.5},"method":"POST","path":"  /repos"},"expectation":{"decision":"deny"}})");
    ASSERT_EQ(p->testCasePayloads().size(), 2u);
    // The payloads used for test cases must equal the fixtures in the draft, so that both describe
    // the same cases.
    EXPECT_EQ(p->testCasePayloads()[0], content["fixtures"][0]);
}

TEST(ProjectLoad, StructuredDraftContentKeepsOutcomeOrder) {
    ProjectDir dir;
    dir.write("zelk-policy.json", kStructured);
    auto p = load("", dir.root());
    ASSERT_TRUE(p.ok());
    // The keys of the definition are sorted, but an outcome keeps decision, reason, parameters in
    // that order. Sorting starts again inside the free-form parameters, where `a` comes before
    // `z`.
    EXPECT_EQ(
        p->draftContent()["definition"].dump(),
        R"({"adapter_scope":"github","otherwise":{"decision":"deny","reason":"read only","parameters":{"a":2.0,"z":1.0}},"then":{"decision":"allow"},"type":"structured","when":{"extra":1.0,"method":{"in":["GET"]}}})");
    // A manifest without fixtures still yields an empty array, not null and not a missing member.
    EXPECT_EQ(p->draftContent()["fixtures"], OrderedJson::array());
}

TEST(ProjectLoad, FixtureFailuresNameTheFile) {
    struct Case {
        std::string file, content, message;
        std::string scope = "github";
    };
    // Each message is a prefix, so text that follows it is left open. A malformed YAML file fails
    // as invalid YAML, while one that parses but has no JSON equivalent, such as a non-string key
    // or an infinity, fails in the normalize step. Just one case overrides the default scope, with
    // a blank one, to reach the rule that needs an adapter_id.
    const Case cases[] = {
        {"a.json", "{", "Policy fixture \"a.json\" is invalid: "},
        {"a.json", fixtureJSON("a", R"(, "owner": "x")"),
         "Policy fixture \"a.json\" is invalid: json: unknown field \"owner\""},
        {"a.json", fixtureJSON("A"),
         "Policy fixture \"a.json\" is invalid: metadata.key must match ^[a-z0-9][a-z0-9-]{0,79}$"},
        {"a.json", fixtureJSON("a", R"(, "adapter_id": "gitlab")"),
         "Policy fixture \"a.json\" is invalid: metadata.adapter_id must match config.adapter_scope"},
        {"a.json", fixtureJSON("a"),
         "Policy fixture \"a.json\" is invalid: metadata.adapter_id is required when config.adapter_scope is empty",
         " "},
        {"a.yaml", "a: [", "Policy fixture \"a.yaml\" is invalid YAML: yaml: "},
        {"a.yaml", "metadata:\n  1: x\n",
         "normalize Policy fixture \"a.yaml\": json: unsupported type: mapping with non-string key \"1\""},
        {"a.yaml", "metadata: {key: a}\nmetadata: {key: b}\n",
         "Policy fixture \"a.yaml\" is invalid YAML: yaml: line 2: mapping key \"metadata\" already defined"},
        {"a.yml", "request: {size: .inf}\n", "normalize Policy fixture \"a.yml\": json: unsupported value: +Inf"},
        {"missing.json", "", "read Policy fixture \"missing.json\": open "},
    };
    for (const auto& c : cases) {
        ProjectDir dir;
        dir.write("zelk-policy.json", scriptedManifest(R"([{"file": ")" + c.file + R"("}])", c.scope));
        dir.write("src/policy.ts", "return 'allow';");
        // The missing file is deliberately not written, so the read fails after the manifest
        // itself has been accepted.
        if (c.file != "missing.json") dir.write(c.file, c.content);
        std::string err = loadError(dir);
        EXPECT_TRUE(err.starts_with(c.message)) << c.file << ": " << err;
    }
}

// The two file names differ, so the manifest check passes; the clash is found after the fixtures
// are read, on their keys.
TEST(ProjectLoad, DuplicateFixtureKeysAreRejected) {
    ProjectDir dir;
    dir.write("zelk-policy.json", scriptedManifest(R"([{"file": "a.json"}, {"file": "b.json"}])"));
    dir.write("src/policy.ts", "return 'allow';");
    dir.write("a.json", fixtureJSON("same"));
    dir.write("b.json", fixtureJSON("same"));
    EXPECT_EQ(loadError(dir), "Policy fixture key \"same\" is duplicated");
}

TEST(ProjectLoad, NeverReadsOutsideTheProject) {
    // The outside directory holds a valid fixture and script, so a load that reached them would
    // succeed and return the success marker instead of an error.
    ProjectDir outside;
    outside.write("a.json", fixtureJSON("a"));
    outside.write("policy.ts", "return 'allow';");
    struct Case {
        std::string fixture;
        std::string message;
    };
    // The first two names are refused by their text. `link/a.json` looks as if it were inside and
    // is refused because the link leads out. `cases/../a.json` resolves to a file in the project
    // root, so it passes the path check and fails because no such file exists. The index in these
    // messages counts from 0.
    const Case cases[] = {
        {"/tmp/a.json", "Policy project fixtures[0].file must be relative"},
        {"cases/../../a.json", "Policy project fixtures[0].file must stay inside the project directory"},
        {"link/a.json", "Policy project fixtures[0].file must stay inside the project directory"},
        {"cases/../a.json", "read Policy fixture \"cases/../a.json\": open "},
    };
    for (const auto& c : cases) {
        ProjectDir dir;
        dir.write("zelk-policy.json", scriptedManifest(R"([{"file": ")" + c.fixture + R"("}])"));
        dir.write("src/policy.ts", "return 'allow';");
        fs::create_directory_symlink(outside.root(), dir.root() / "link");
        std::string err = loadError(dir);
        EXPECT_TRUE(err.starts_with(c.message)) << c.fixture << ": " << err;
    }

    ProjectDir dir;
    dir.write("zelk-policy.json", scriptedManifest());
    fs::create_directories(dir.root() / "src");
    // The entry name itself is ordinary, so the refusal has to come from following the link, not
    // from the spelling of the path.
    fs::create_symlink(outside.root() / "policy.ts", dir.root() / "src/policy.ts");
    EXPECT_EQ(loadError(dir), "Policy project code.entry must stay inside the project directory");

    ProjectDir escaping;
    std::string manifest = scriptedManifest();
    // 13 is the length of `src/policy.ts`. The new name climbs out of the root and is refused
    // without any such file existing.
    manifest.replace(manifest.find("src/policy.ts"), 13, "../x/policy.ts");
    escaping.write("zelk-policy.json", manifest);
    EXPECT_EQ(loadError(escaping), "Policy project code.entry must stay inside the project directory");
}

TEST(ProjectLoad, NamesWithANulByteAreRefused) {
    ProjectDir dir;
    dir.write("zelk-policy.json", scriptedManifest(R"([{"file": "a.json\u0000.yaml"}])"));
    dir.write("src/policy.ts", "return 'allow';");
    dir.write("a.json", fixtureJSON("a"));
    EXPECT_EQ(loadError(dir), "Policy project fixture 1 file must not contain a NUL byte");

    ProjectDir entry;
    // The same rule holds for the entry: both the full name and the part before the NUL end in
    // `.ts`, and the shorter one exists on disk.
    entry.write("zelk-policy.json",
                R"({"api_version": "zelk.dev/v1", "kind": "PolicyProject", "metadata": {"name": "S"},
      "config": {"type": "scripted", "adapter_scope": "github"},
      "code": {"language": "typescript", "entry": "src/policy.ts\u0000.ts"}})");
    entry.write("src/policy.ts", "return 'allow';");
    EXPECT_EQ(loadError(entry), "Policy project code.entry must not contain a NUL byte");
}

TEST(ProjectLoad, EntryThatIsADirectoryFailsCleanly) {
    ProjectDir dir;
    dir.write("zelk-policy.json", scriptedManifest());
    // A directory takes the place of the script. It exists and lies inside the project, so the
    // failure has to come from reading it and must be reported as an error, not as an empty
    // source.
    fs::create_directories(dir.root() / "src/policy.ts");
    EXPECT_EQ(loadError(dir),
              "read Policy project code.entry: read " + (dir.root() / "src/policy.ts").string() + ": is a directory");
}

TEST(SafeProjectPath, IsLexical) {
    struct Case {
        std::string relative;
        std::string expected;  // joined path, or the error
    };
    // The path is judged by its text, so `/p` need not exist. `..data` is an ordinary name
    // although it starts with two dots. `../p2/a.json` shares the leading characters of `/p` but
    // is a sibling, so comparing string prefixes would not do. `../p/a.json` leaves and comes
    // back, ending inside. The explicit length keeps the NUL in the last name.
    const Case cases[] = {
        {"a.json", "/p/a.json"},
        {"./cases//a.json", "/p/cases/a.json"},
        {"..data/a.json", "/p/..data/a.json"},
        {"cases/../a.json", "/p/a.json"},
        {".", "/p"},
        {"..", "Policy project f must stay inside the project directory"},
        {"../p2/a.json", "Policy project f must stay inside the project directory"},
        {"../p/a.json", "/p/a.json"},
        {"/p/a.json", "Policy project f must be relative"},
        {std::string("a.json\0.yaml", 11), "Policy project f must not contain a NUL byte"},
    };
    for (const auto& c : cases) {
        // The last argument is the label that error messages use for the path, which is how
        // loading can name `code.entry` or a fixture.
        auto r = safeProjectPath("/p", c.relative, "f");
        EXPECT_EQ(r.ok() ? *r : r.error().message(), c.expected) << c.relative;
    }
}

TEST(ValidateTestCase, ChecksEachRuleInOrder) {
    // Decoding must succeed for each case, so the errors compared below come from validation.
    // EXPECT is used because the lambda returns a value.
    auto makeCase = [](const std::string& json) {
        auto t = decodeTestCase(json);
        EXPECT_TRUE(t.ok()) << json;
        return *t;
    };
    struct Case {
        std::string json;
        std::string scope;
        std::string expected;
    };
    // These two fragments are valid on their own, so a case can replace one of them and keep the
    // other, which ties the expected error to a single part.
    const std::string ok = R"("request": {"method": "GET", "path": "/"}, "expectation": {"decision": "allow"})";
    const std::string meta = R"("metadata": {"key": "k", "name": "n", "enabled": true})";
    // An adapter_id in the metadata makes up for an empty scope. The key pattern allows one
    // character plus up to 79 more, so 81 letters are one too many. A null `enabled` counts as
    // missing. A numeric method passes decoding, because the request is free-form, and is refused
    // here. In the last case `client_instance` is allowed, so the message names `tags`.
    const Case cases[] = {
        {"{" + meta + "," + ok + "}", "x", ""},
        {R"({"metadata": {"key": "k", "name": "n", "enabled": true, "adapter_id": "x"},)" + ok + "}", "", ""},
        {R"({"metadata": {"key": "-k", "name": "n", "enabled": true},)" + ok + "}", "x",
         "metadata.key must match ^[a-z0-9][a-z0-9-]{0,79}$"},
        {R"({"metadata": {"key": ")" + std::string(81, 'a') + R"(", "name": "n", "enabled": true},)" + ok + "}", "x",
         "metadata.key must match ^[a-z0-9][a-z0-9-]{0,79}$"},
        {R"({"metadata": {"key": "k", "name": "n", "enabled": null},)" + ok + "}", "x",
         "metadata.name and metadata.enabled are required"},
        {R"({"metadata": {"key": "k", "name": "n"},)" + ok + "}", "x",
         "metadata.name and metadata.enabled are required"},
        {"{" + meta + R"(, "request": {"method": "GET", "path": "https://h/"}, "expectation": {"decision": "allow"}})",
         "x", "request.method and an origin-form request.path are required"},
        {"{" + meta + R"(, "request": {"method": 1, "path": "/"}, "expectation": {"decision": "allow"}})", "x",
         "request.method and an origin-form request.path are required"},
        {"{" + meta + R"(, "request": {"method": "GET", "path": "/"}})", "x", "expectation.decision is required"},
        {"{" + meta + R"(, "request": {"method": "GET", "path": "/"}, "expectation": {"decision": "Deny"}})", "x",
         "expectation.decision must be allow, deny, reply, patch, or rate_limit"},
        {"{" + meta + "," + ok + R"(, "context_overrides": {"client_instance": {}, "tags": []}})", "x",
         "context_overrides.tags is not allowlisted"},
    };
    for (const auto& c : cases) {
        auto s = validateTestCase(makeCase(c.json), c.scope);
        EXPECT_EQ(s.ok() ? "" : s.error().message(), c.expected) << c.json;
    }
}

}  // namespace
}  // namespace zelk::policyproject
