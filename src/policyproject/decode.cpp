// Strict decoding of manifests and fixtures: every key of a typed record must be declared,
// and every value must have the declared type; the first problem in document order wins.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "json/decode.h"
#include "json/members.h"
#include "policyproject/decode_value.h"
#include "policyproject/project.h"

namespace zelk::policyproject {

namespace {

using OJ = OrderedJson;
using Reader = jsondecode::Reader<OJ>;
using Field = Reader::Field;
using jsondecode::Kind;

// The path is empty for the root value, because decodeProjectValue and decodeTestCaseValue start
// there with "". The root has no field name to report, so its message speaks of a value instead.
Error typeError(const OJ& v, const std::string& path, Kind wanted) {
    if (path.empty()) {
        return Error("json: cannot unmarshal " + std::string(jsonTypeName(v)) + " into value of type " +
                     jsondecode::kindName(wanted));
    }
    return Error("json: cannot unmarshal " + std::string(jsonTypeName(v)) + " into field \"" + path + "\" of type " +
                 jsondecode::kindName(wanted));
}

// Every key of a typed record must be declared; the first problem in document order wins.
const Reader reader(typeError, jsondecode::Members::Declared, [](const std::string&, const std::string& key) {
    // The path argument is ignored, so the message gives the bare key and not the record that
    // holds it.
    return Error("json: unknown field \"" + key + "\"");
});

// The records below all pass through this one reader, which is what makes an undeclared key fail
// at nested levels too. The fields hold pointers or references to their targets, so a target must
// outlive the call.
Status decodeRecord(const OJ& v, const std::string& path, const std::vector<Field>& fields) {
    return reader.record(v, path, fields);
}

Field stringField(std::string_view key, std::string* target) { return reader.string(key, target); }

Field stringListField(std::string_view key, std::vector<std::string>* target) {
    return reader.list<std::string>(key, target, reader.stringElement());
}

// Null clears the optional while false is stored as a value. validateTestCase depends on the
// difference: it demands that enabled is given, yet accepts false.
Field nullableBoolField(std::string_view key, std::optional<bool>* target) {
    return {key, [target](const OJ& v, const std::string& path) -> Status {
                if (v.is_null()) {
                    target->reset();
                    return {};
                }
                bool b = false;
                // Reads into a local first, so a value of the wrong type leaves the target as it
                // was.
                if (auto st = reader.readBool(v, path, b); !st) return st;
                *target = b;
                return {};
            }};
}

// A free-form object: null is empty; the members keep their JSON types.
Field objectField(std::string_view key, Json* target) {
    // Goes through an optional because readObject reports null as no value; the target then
    // becomes a null Json, which emptyObject in project.cpp treats like {}.
    return {key, [target](const OJ& v, const std::string& path) -> Status {
                std::optional<Json> object;
                if (auto st = reader.readObject(v, path, object); !st) return st;
                *target = object ? std::move(*object) : Json();
                return {};
            }};
}

// A free-form object that must be told apart from null.
Field optionalObjectField(std::string_view key, std::optional<Json>* target) {
    // The optional itself is the target here, so {} and null stay distinct. validateStructured
    // accepts an empty when object but refuses an absent one.
    return {key, [target](const OJ& v, const std::string& path) -> Status {
                target->reset();
                return reader.readObject(v, path, *target);
            }};
}

// Fields are written straight into m, so a failure part way leaves it partly filled. That does no
// harm because decodeProjectValue drops the whole Project on an error.
Status decodeMetadata(const OJ& v, const std::string& path, Metadata& m) {
    return decodeRecord(
        v, path,
        {stringField("name", &m.name), stringField("description", &m.description), stringField("summary", &m.summary),
         stringField("difficulty", &m.difficulty), stringListField("tags", &m.tags)});
}

// Takes the decision as any string; whether it names a known action is decided later, in
// validateStructured.
Status decodeOutcome(const OJ& v, const std::string& path, Outcome& o) {
    return decodeRecord(v, path,
                        {stringField("decision", &o.decision), stringField("reason", &o.reason),
                         objectField("parameters", &o.parameters)});
}

Status decodeDefinition(const OJ& v, const std::string& path, StructuredDefinition& d) {
    return decodeRecord(
        v, path,
        {optionalObjectField("when", &d.when),
         {"then", [&d](const OJ& x, const std::string& p) { return decodeOutcome(x, p, d.then); }},
         {"otherwise", [&d](const OJ& x, const std::string& p) { return decodeOutcome(x, p, d.otherwise); }}});
}

Status decodeConfig(const OJ& v, const std::string& path, Config& c) {
    return decodeRecord(v, path,
                        {stringField("type", &c.type),
                         stringField("adapter_scope", &c.adapterScope),
                         {"definition",
                          [&c](const OJ& x, const std::string& p) -> Status {
                              // An explicit null means the same as no definition, which is what
                              // validateScripted requires of a scripted project.
                              if (x.is_null()) {
                                  c.definition.reset();
                                  return {};
                              }
                              // The definition is built in a local and moved into the config after
                              // it decoded in full, so the optional does not hold a half-read
                              // definition.
                              StructuredDefinition d;
                              if (auto s = decodeDefinition(x, p, d); !s) return s;
                              c.definition = std::move(d);
                              return {};
                          }},
                         objectField("rate_limit_profiles", &c.rateLimitProfiles)});
}

// Null gives no code, the state that validateStructured demands. An object is decoded into a local
// and stored once it is complete, as with the definition above.
Status decodeCode(const OJ& v, const std::string& path, std::optional<Code>& code) {
    if (v.is_null()) {
        code.reset();
        return {};
    }
    Code c;
    if (auto s = decodeRecord(v, path, {stringField("language", &c.language), stringField("entry", &c.entry)}); !s) {
        return s;
    }
    code = std::move(c);
    return {};
}

// Reads a list of records that declare a single key, file. The files they name are opened later,
// by load.
Status decodeFixtures(const OJ& v, const std::string& path, std::vector<Fixture>& fixtures) {
    return reader.readList<Fixture>(v, path, fixtures, [](const OJ& x, const std::string& p, Fixture& f) {
        return decodeRecord(x, p, {stringField("file", &f.file)});
    });
}

Status decodeFixtureMetadata(const OJ& v, const std::string& path, FixtureMetadata& m) {
    return decodeRecord(v, path,
                        {stringField("key", &m.key), stringField("name", &m.name),
                         nullableBoolField("enabled", &m.enabled), stringField("adapter_id", &m.adapterID)});
}

}  // namespace

// Checks shape and types but not meaning, so callers still need validate. The members that load
// fills in, such as root and source, are not declared here, and a manifest that names one fails as
// having an unknown field.
Result<Project> decodeProjectValue(const OrderedJson& value) {
    Project p;
    auto s = decodeRecord(
        value, "",
        {stringField("api_version", &p.apiVersion),
         stringField("kind", &p.kind),
         {"metadata", [&p](const OJ& x, const std::string& path) { return decodeMetadata(x, path, p.metadata); }},
         {"config", [&p](const OJ& x, const std::string& path) { return decodeConfig(x, path, p.config); }},
         {"code", [&p](const OJ& x, const std::string& path) { return decodeCode(x, path, p.code); }},
         {"fixtures", [&p](const OJ& x, const std::string& path) { return decodeFixtures(x, path, p.fixtures); }}});
    if (!s) return s.error();
    return p;
}

// Fixtures from JSON and from YAML both end up here as parsed values, so the two formats follow
// the same rules.
Result<TestCase> decodeTestCaseValue(const OrderedJson& value) {
    TestCase t;
    auto s = decodeRecord(
        value, "",
        {{"metadata",
          [&t](const OJ& x, const std::string& path) { return decodeFixtureMetadata(x, path, t.metadata); }},
         objectField("request", &t.request),
         objectField("expectation", &t.expectation),
         objectField("context_overrides", &t.contextOverrides)});
    if (!s) return s.error();
    return t;
}

// Syntax errors come from the parser and shape errors from decodeProjectValue; both are returned
// unchanged, and load adds the context.
Result<Project> decodeProject(std::string_view jsonText) {
    auto value = parseOrderedJSON(jsonText);
    if (!value) return value.error();
    return decodeProjectValue(*value);
}

Result<TestCase> decodeTestCase(std::string_view jsonText) {
    auto value = parseOrderedJSON(jsonText);
    if (!value) return value.error();
    return decodeTestCaseValue(*value);
}

}  // namespace zelk::policyproject
