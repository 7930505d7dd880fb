// Policy projects: a directory with a manifest, for a Scripted Policy one TypeScript entry
// file, and fixture files of test cases in JSON or YAML. Loading checks everything strictly,
// reads nothing outside the project directory, performs no request and writes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "util/error.h"

namespace zelk::policyproject {

inline constexpr std::string_view kManifestFileName = "zelk-policy.json";
// The service's domain followed by "/v1"; every project manifest carries it.
inline constexpr std::string_view kManifestAPIVersion = "zelk.dev/v1";
inline constexpr std::string_view kProjectKind = "PolicyProject";
inline constexpr std::string_view kFixtureKeyPattern = "^[a-z0-9][a-z0-9-]{0,79}$";

// Free-form objects below are JSON objects or null (empty); their numbers are doubles.

struct Metadata {
    std::string name;
    std::string description;
    std::string summary;
    std::string difficulty;
    std::vector<std::string> tags;
};

struct Outcome {
    std::string decision;
    std::string reason;
    Json parameters;
};

struct StructuredDefinition {
    std::optional<Json> when;  // absent when missing or null
    Outcome then;
    Outcome otherwise;
};

struct Config {
    std::string type;
    std::string adapterScope;
    std::optional<StructuredDefinition> definition;
    Json rateLimitProfiles;
};

struct Code {
    std::string language;
    std::string entry;
};

struct Fixture {
    std::string file;
};

struct FixtureMetadata {
    std::string key;
    std::string name;
    std::optional<bool> enabled;
    std::string adapterID;
};

struct TestCase {
    FixtureMetadata metadata;
    Json request;
    Json expectation;
    Json contextOverrides;

    // The record with its keys in field order; context_overrides only when not empty.
    OrderedJson toJSON() const;
};

struct Project {
    std::string apiVersion;
    std::string kind;
    Metadata metadata;
    Config config;
    std::optional<Code> code;
    std::vector<Fixture> fixtures;

    // Set by load, never read from the manifest.
    std::string root;      // absolute project directory
    std::string manifest;  // absolute manifest path
    std::string source;    // the entry file's full text, untrimmed
    std::vector<TestCase> cases;

    // The Working Draft content: version, policy, definition and fixtures.
    OrderedJson draftContent() const;
    // The absolute entry file path, or empty when the project has no code.
    std::string entryPath() const;
    std::vector<OrderedJson> testCasePayloads() const;
};

// Loads the project named by `path` (a directory, a manifest file, or blank for the working
// directory); relative paths are taken from `workingDir`.
Result<Project> load(std::string_view path, const std::filesystem::path& workingDir);

// The manifest path for `path`, made absolute against `workingDir`.
Result<std::string> manifestPath(std::string_view path, const std::filesystem::path& workingDir);

// Strict decoding: unknown keys at any level of the typed records are errors.
Result<Project> decodeProject(std::string_view jsonText);
Result<TestCase> decodeTestCase(std::string_view jsonText);

Status validate(const Project& project);
Status validateTestCase(const TestCase& testCase, std::string_view adapterScope);

// `relative` joined to `root` lexically, refusing absolute paths and escapes with ".."; the
// label names the field in messages.
Result<std::string> safeProjectPath(std::string_view root, std::string_view relative, std::string_view label);

bool validRuleAction(std::string_view decision);

}  // namespace zelk::policyproject
