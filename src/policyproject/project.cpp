/*
 * Loads a project directory into a Project and renders it as the JSON of a draft. load finds the
 * manifest, decodes it, validates it, and then reads the entry source and the fixtures; the first
 * failure ends the load. Paths taken from the manifest go through projectFilePath before a file is
 * opened. draftContent, entryPath and testCasePayloads do no checking themselves and count on a
 * project that load has accepted.
 */
#include "policyproject/project.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <re2/re2.h>

#include "domain/roles.h"
#include "json/members.h"
#include "policyproject/decode_value.h"
#include "policyproject/yaml_value.h"
#include "util/files.h"
#include "util/path.h"
#include "util/text.h"

namespace zelk::policyproject {

namespace {

using OJ = OrderedJson;

// Text that trims to nothing counts as missing in the checks below.
bool blank(std::string_view s) { return text::trim(s).empty(); }

// The text from the last "." of the last path element, or empty.
std::string extension(std::string_view p) {
    // Searching only the last element keeps a dot in a directory name out of the result:
    // "a.d/file" has no extension, while "x/.json" yields ".json".
    size_t slash = p.rfind('/');
    std::string_view base = slash == std::string_view::npos ? p : p.substr(slash + 1);
    size_t dot = base.rfind('.');
    return dot == std::string_view::npos ? "" : std::string(base.substr(dot));
}

// Case is ignored, so "A.JSON" is accepted. The entry file is stricter: validateScripted wants
// exactly ".ts".
bool isFixtureExtension(std::string_view file) {
    std::string ext = text::toLower(extension(file));
    return ext == ".json" || ext == ".yaml" || ext == ".yml";
}

bool isYAMLFile(std::string_view file) {
    std::string ext = text::toLower(extension(file));
    return ext == ".yaml" || ext == ".yml";
}

// Null and {} both mean that nothing was given; an array or a number does not count as empty.
bool emptyObject(const Json& v) { return v.is_null() || (v.is_object() && v.empty()); }

// Free-form objects print with their keys in byte order.
OJ ordered(const Json& v) { return OJ(v); }

// Keys come out in the order they are assigned: decision, reason, parameters. This differs from
// the byte order that draftContent keeps for its own objects.
OJ outcomeJSON(const Outcome& o) {
    OJ j = OJ::object();
    j["decision"] = o.decision;
    if (!o.reason.empty()) j["reason"] = o.reason;
    if (!emptyObject(o.parameters)) j["parameters"] = ordered(o.parameters);
    return j;
}

// Resolves symbolic links with realpath into a local buffer, so there is nothing to free. Any
// failure gives an empty string, which staysInsideOnDisk tests for.
std::string realPath(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// The lexical check cannot see symbolic links; refuse to read through one that leads out of
// the project. A path that does not resolve is left to the read, which reports it.
Status staysInsideOnDisk(const std::string& root, const std::string& file, std::string_view label) {
    std::string realFile = realPath(file);
    if (realFile.empty()) return {};
    // The root must be resolved too. If /p links to /data/p, the file /p/a.json resolves to
    // /data/p/a.json, which lies inside the real root but not inside the path as given.
    std::string realRoot = realPath(root);
    // A root that cannot be resolved counts as a refusal, unlike a file that cannot be resolved.
    if (realRoot.empty() || !path::isWithin(realRoot, realFile)) {
        return Error("Policy project " + std::string(label) + " must stay inside the project directory");
    }
    return {};
}

// The file's path inside the project, checked lexically and then on disk.
Result<std::string> projectFilePath(const std::string& root, std::string_view relative, std::string_view label) {
    // The lexical check has to come first: it refuses a NUL byte before realPath passes the name
    // on as a C string, which would end at that byte.
    auto file = safeProjectPath(root, relative, label);
    if (!file) return file.error();
    if (auto s = staysInsideOnDisk(root, *file, label); !s) return s.error();
    return file;
}

// Reads one fixture, turns it into an ordered JSON value, decodes it and validates it. Errors
// after the path check are wrapped with the quoted file name, so the user can tell which fixture
// failed.
Result<TestCase> loadTestCase(const std::string& root, const Fixture& fixture, size_t index,
                              std::string_view adapterScope) {
    const std::string quoted = text::quote(fixture.file);
    // The label counts from 0, as in "fixtures[0].file", while the messages in validate count
    // fixtures from 1.
    auto file = projectFilePath(root, fixture.file, "fixtures[" + std::to_string(index) + "].file");
    if (!file) return file.error();
    auto data = util::readWholeFile({}, *file);
    if (!data) return data.error().wrap("read Policy fixture " + quoted);

    // Starts with a placeholder value; both branches below replace it.
    Result<OJ> value = OJ();
    if (isYAMLFile(fixture.file)) {
        auto converted = yamlToJSON(*data);
        if (!converted.value) {
            // A Normalize failure is YAML that parsed but has no JSON form, such as a number used
            // as a key, so the message does not call the YAML invalid.
            if (converted.failure == YamlFailure::Normalize) {
                return converted.value.error().wrap("normalize Policy fixture " + quoted);
            }
            return converted.value.error().wrap("Policy fixture " + quoted + " is invalid YAML");
        }
        value = std::move(converted.value);
    } else {
        value = parseOrderedJSON(*data);
    }
    // Can fail only for the JSON branch, since YAML failures have returned already.
    if (!value) return value.error().wrap("Policy fixture " + quoted + " is invalid");
    auto testCase = decodeTestCaseValue(*value);
    if (!testCase) return testCase.error().wrap("Policy fixture " + quoted + " is invalid");
    if (auto s = validateTestCase(*testCase, adapterScope); !s) {
        return s.error().wrap("Policy fixture " + quoted + " is invalid");
    }
    // Filled in after validation, which has refused the case where both are blank. A loaded test
    // case therefore has an adapter id.
    if (blank(testCase->metadata.adapterID)) testCase->metadata.adapterID = std::string(adapterScope);
    return testCase;
}

// Requires code and refuses a definition, the reverse of validateStructured. load relies on this
// pair: after validate, code is present exactly when the project is scripted.
Status validateScripted(const Project& p) {
    if (p.config.definition) return Error("Scripted Policy project cannot declare config.definition");
    // The language and the extension are compared exactly, so "main.TS" and "main.tsx" are both
    // refused.
    if (!p.code || p.code->language != "typescript" || blank(p.code->entry) || extension(p.code->entry) != ".ts") {
        return Error("Scripted Policy project code requires language typescript and an entry file");
    }
    return {};
}

// The presence of the definition is tested first because the reference taken below dereferences
// the optional.
Status validateStructured(const Project& p) {
    if (!p.config.definition) return Error("Structured Policy project config.definition is required");
    if (p.code) return Error("Structured Policy project code must be null");
    const StructuredDefinition& d = *p.config.definition;
    // Missing and null both arrive here as no value; an empty object is a value and passes.
    if (!d.when) return Error("Structured Policy project config.definition.when must be a JSON object");
    if (!validRuleAction(d.then.decision) || !validRuleAction(d.otherwise.decision)) {
        return Error("Structured Policy project then and otherwise decisions are invalid");
    }
    if (!emptyObject(p.config.rateLimitProfiles)) {
        return Error("Structured Policy project cannot declare rate_limit_profiles");
    }
    return {};
}

}  // namespace

// The rule outcomes and the fixture expectations share this test, so a fixture can expect any
// decision that a definition may state.
bool validRuleAction(std::string_view decision) { return domain::Decision{std::string(decision)}.valid(); }

// Blank input becomes "." and so names the working directory. A directory gets the manifest's file
// name appended, while any other existing path is returned as it is, whatever its name.
Result<std::string> manifestPath(std::string_view given, const std::filesystem::path& workingDir) {
    std::string p = text::trim(given);
    if (p.empty()) p = ".";
    std::string absolute = p.front() == '/' ? path::clean(p) : path::join(workingDir.string(), p);
    // stat follows symbolic links, so a link to a directory is treated as a directory.
    struct stat st {};
    // The message names the path as the user wrote it.
    if (::stat(absolute.c_str(), &st) != 0) {
        return util::systemError("stat", p, errno).wrap("find Policy project");
    }
    if (S_ISDIR(st.st_mode)) return path::join(absolute, kManifestFileName);
    return absolute;
}

Result<Project> load(std::string_view given, const std::filesystem::path& workingDir) {
    auto manifest = manifestPath(given, workingDir);
    if (!manifest) return manifest.error();
    auto data = util::readWholeFile({}, *manifest);
    if (!data) return data.error().wrap("read Policy project manifest");
    auto decoded = decodeProject(*data);
    if (!decoded) return decoded.error().wrap("Policy project manifest is invalid");
    Project project = std::move(*decoded);
    project.manifest = *manifest;
    // For /w/p/zelk-policy.json the cut keeps "/w/p/". Including the slash matters for a manifest
    // directly under "/", which would otherwise give an empty root.
    project.root = path::clean(manifest->substr(0, manifest->rfind('/') + 1));
    // Runs before the entry or any fixture is opened, so an invalid manifest causes no further
    // reads.
    if (auto s = validate(project); !s) return s.error();

    if (project.code) {
        auto entry = projectFilePath(project.root, project.code->entry, "code.entry");
        if (!entry) return entry.error();
        auto source = util::readWholeFile({}, *entry);
        if (!source) return source.error().wrap("read Policy project code.entry");
        project.source = std::move(*source);
    }
    // Fills cases in the order of fixtures, one for one, because any failure leaves the function.
    for (size_t i = 0; i < project.fixtures.size(); ++i) {
        auto testCase = loadTestCase(project.root, project.fixtures[i], i, project.config.adapterScope);
        if (!testCase) return testCase.error();
        // Keys live inside the fixture files, so repeats can be found only as the files are
        // loaded; validate sees just the file names.
        for (const auto& earlier : project.cases) {
            if (earlier.metadata.key == testCase->metadata.key) {
                return Error("Policy fixture key " + text::quote(testCase->metadata.key) + " is duplicated");
            }
        }
        project.cases.push_back(std::move(*testCase));
    }
    return project;
}

// Checks the manifest's meaning without touching the disk and stops at the first problem. The
// order of the checks decides which message the user sees.
Status validate(const Project& p) {
    if (p.apiVersion != kManifestAPIVersion || p.kind != kProjectKind) {
        return Error("Policy project requires api_version " + text::quote(kManifestAPIVersion) + " and kind " +
                     text::quote(kProjectKind));
    }
    if (blank(p.metadata.name)) return Error("Policy project metadata.name is required");
    const std::string& difficulty = p.metadata.difficulty;
    // An empty difficulty means that none was given and is accepted.
    if (!difficulty.empty() && difficulty != "beginner" && difficulty != "intermediate" && difficulty != "advanced") {
        return Error("Policy project metadata.difficulty must be beginner, intermediate, or advanced");
    }
    // Each branch below assigns this, so an unknown type cannot slip through as a success.
    Status typed;
    if (p.config.type == "scripted") {
        typed = validateScripted(p);
    } else if (p.config.type == "structured") {
        typed = validateStructured(p);
    } else {
        typed = Error("Policy project config.type must be structured or scripted");
    }
    if (!typed) return typed;
    for (size_t i = 0; i < p.fixtures.size(); ++i) {
        const std::string& file = p.fixtures[i].file;
        // The name is used up to the NUL only: "a.json\0.yaml" would pass as YAML and open a.json.
        if (file.find('\0') != std::string::npos) {
            return Error("Policy project fixture " + std::to_string(i + 1) + " file must not contain a NUL byte");
        }
        if (blank(file) || !isFixtureExtension(file)) {
            return Error("Policy project fixture " + std::to_string(i + 1) + " requires a .json, .yaml, or .yml file");
        }
        // Compares the names as text, so "a.json" and "./a.json" both pass here. load then reads
        // the same key twice and refuses the second one.
        for (size_t j = 0; j < i; ++j) {
            if (p.fixtures[j].file == file)
                return Error("Policy project fixture file " + text::quote(file) + " is duplicated");
        }
    }
    return {};
}

// Checks one fixture against the project's adapter scope. load calls it before filling in a blank
// adapter id, so a blank id here means that the fixture left it out.
Status validateTestCase(const TestCase& t, std::string_view adapterScope) {
    // Static, so the pattern is compiled once. It allows one leading letter or digit and up to 79
    // more characters, 80 in total.
    static const RE2 keyPattern{std::string(kFixtureKeyPattern)};
    if (!RE2::FullMatch(t.metadata.key, keyPattern)) {
        return Error("metadata.key must match " + std::string(kFixtureKeyPattern));
    }
    // Tests whether enabled was given, not its value: a fixture with enabled set to false is
    // valid.
    if (blank(t.metadata.name) || !t.metadata.enabled) return Error("metadata.name and metadata.enabled are required");
    std::string id = text::trim(t.metadata.adapterID);
    std::string scope = text::trim(adapterScope);
    if (id.empty() && scope.empty()) return Error("metadata.adapter_id is required when config.adapter_scope is empty");
    // Both are compared trimmed. An id of "x" passes with a scope of "x" or a blank one and fails
    // with "y".
    if (!id.empty() && !scope.empty() && id != scope)
        return Error("metadata.adapter_id must match config.adapter_scope");
    if (blank(stringMember(t.request, "method")) || !text::trim(stringMember(t.request, "path")).starts_with("/")) {
        return Error("request.method and an origin-form request.path are required");
    }
    std::string decision = stringMember(t.expectation, "decision");
    if (blank(decision)) return Error("expectation.decision is required");
    if (!validRuleAction(decision))
        return Error("expectation.decision must be allow, deny, reply, patch, or rate_limit");
    // Null overrides skip the loop. In an object, any key besides the two instance records is an
    // error.
    if (t.contextOverrides.is_object()) {
        for (const auto& [key, value] : t.contextOverrides.items()) {
            if (key != "client_instance" && key != "api_instance") {
                return Error("context_overrides." + key + " is not allowlisted");
            }
        }
    }
    return {};
}

Result<std::string> safeProjectPath(std::string_view root, std::string_view relative, std::string_view label) {
    // The file system would see the name only up to the NUL: another file than the one checked.
    if (relative.find('\0') != std::string_view::npos) {
        return Error("Policy project " + std::string(label) + " must not contain a NUL byte");
    }
    if (relative.starts_with("/")) return Error("Policy project " + std::string(label) + " must be relative");
    std::string cleanRoot = path::clean(root);
    // With the root /w/p, "a/../b.json" becomes /w/p/b.json and passes, while "../x.json" becomes
    // /w/x.json and is refused below.
    std::string joined = path::join(cleanRoot, path::clean(relative));
    if (!path::isWithin(cleanRoot, joined)) {
        return Error("Policy project " + std::string(label) + " must stay inside the project directory");
    }
    return joined;
}

OrderedJson TestCase::toJSON() const {
    OJ meta = OJ::object();
    meta["key"] = metadata.key;
    meta["name"] = metadata.name;
    // An unset flag is written as null, so the key is present in the output either way.
    meta["enabled"] = metadata.enabled ? OJ(*metadata.enabled) : OJ(nullptr);
    if (!metadata.adapterID.empty()) meta["adapter_id"] = metadata.adapterID;
    OJ j = OJ::object();
    j["metadata"] = std::move(meta);
    j["request"] = request.is_null() ? OJ(nullptr) : ordered(request);
    j["expectation"] = expectation.is_null() ? OJ(nullptr) : ordered(expectation);
    if (!emptyObject(contextOverrides)) j["context_overrides"] = ordered(contextOverrides);
    return j;
}

OrderedJson Project::draftContent() const {
    // Keys of the content, policy and definition objects in byte order.
    OJ definition = OJ::object();
    // The order of these assignments is the order of the output, so a new key has to go at its
    // byte-order place and not at the end.
    definition["adapter_scope"] = config.adapterScope;
    // A structured type without a definition would fall to the scripted branch; validate rules
    // that out for loaded projects.
    if (config.type == "structured" && config.definition) {
        definition["otherwise"] = outcomeJSON(config.definition->otherwise);
        definition["then"] = outcomeJSON(config.definition->then);
        definition["type"] = config.type;
        definition["when"] = config.definition->when ? ordered(*config.definition->when) : OJ(nullptr);
    } else {
        if (!emptyObject(config.rateLimitProfiles))
            definition["rate_limit_profiles"] = ordered(config.rateLimitProfiles);
        // The source goes in as read from the entry file, without the wrapper that
        // policy/script.cpp adds for compiling.
        definition["source"] = source;
        definition["source_language"] = "typescript";
        definition["type"] = config.type;
    }
    OJ policy = OJ::object();
    policy["adapter_scope"] = config.adapterScope;
    policy["description"] = metadata.description;
    policy["name"] = metadata.name;
    policy["type"] = config.type;

    OJ content = OJ::object();
    content["definition"] = std::move(definition);
    OJ fixturesJSON = OJ::array();
    for (const auto& c : cases) fixturesJSON.push_back(c.toJSON());
    content["fixtures"] = std::move(fixturesJSON);
    content["policy"] = std::move(policy);
    content["version"] = "v1";
    return content;
}

// Repeats the join of safeProjectPath without its checks. For a loaded project, whose root is
// already clean, it gives the same path that load checked and read.
std::string Project::entryPath() const {
    if (!code) return {};
    return path::join(root, path::clean(code->entry));
}

// Gives the same objects, in the same order, as the fixtures array of draftContent.
std::vector<OrderedJson> Project::testCasePayloads() const {
    std::vector<OJ> payloads;
    payloads.reserve(cases.size());
    for (const auto& c : cases) payloads.push_back(c.toJSON());
    return payloads;
}

}  // namespace zelk::policyproject
