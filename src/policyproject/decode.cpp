// Strict decoding of manifests and fixtures: every key of a typed record must be declared,
// and every value must have the declared type; the first problem in document order wins.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "json/members.h"
#include "policyproject/decode_value.h"
#include "policyproject/project.h"

namespace zelk::policyproject {

namespace {

using OJ = OrderedJson;

Error typeError(const OJ& v, const std::string& path, std::string_view type) {
    if (path.empty()) {
        return Error("json: cannot unmarshal " + std::string(jsonTypeName(v)) + " into value of type " +
                     std::string(type));
    }
    return Error("json: cannot unmarshal " + std::string(jsonTypeName(v)) + " into field \"" + path + "\" of type " +
                 std::string(type));
}

std::string fieldPath(const std::string& parent, std::string_view key) {
    return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

struct Field {
    std::string_view key;
    std::function<Status(const OJ& value, const std::string& path)> decode;
};

// A typed record: null leaves it empty; anything but an object is a type error.
Status decodeRecord(const OJ& v, const std::string& path, const std::vector<Field>& fields) {
    if (v.is_null()) return {};
    if (!v.is_object()) return typeError(v, path, "object");
    for (const auto& [key, value] : v.items()) {
        const Field* field = nullptr;
        for (const auto& f : fields) {
            if (f.key == key) field = &f;
        }
        if (!field) return Error("json: unknown field " + std::string("\"") + key + "\"");
        if (auto s = field->decode(value, fieldPath(path, key)); !s) return s;
    }
    return {};
}

Field stringField(std::string_view key, std::string* target) {
    return {key, [target](const OJ& v, const std::string& path) -> Status {
                if (v.is_null()) return {};
                if (!v.is_string()) return typeError(v, path, "string");
                *target = v.get<std::string>();
                return {};
            }};
}

Field stringListField(std::string_view key, std::vector<std::string>* target) {
    return {key, [target](const OJ& v, const std::string& path) -> Status {
                if (v.is_null()) return {};
                if (!v.is_array()) return typeError(v, path, "array");
                target->clear();
                for (size_t i = 0; i < v.size(); ++i) {
                    const OJ& item = v[i];
                    if (item.is_null()) {
                        target->emplace_back();
                        continue;
                    }
                    if (!item.is_string()) return typeError(item, path + "[" + std::to_string(i) + "]", "string");
                    target->push_back(item.get<std::string>());
                }
                return {};
            }};
}

Field nullableBoolField(std::string_view key, std::optional<bool>* target) {
    return {key, [target](const OJ& v, const std::string& path) -> Status {
                if (v.is_null()) {
                    target->reset();
                    return {};
                }
                if (!v.is_boolean()) return typeError(v, path, "bool");
                *target = v.get<bool>();
                return {};
            }};
}

// A free-form object: null is empty; the members keep their JSON types.
Field objectField(std::string_view key, Json* target) {
    return {key, [target](const OJ& v, const std::string& path) -> Status {
                if (v.is_null()) {
                    *target = Json();
                    return {};
                }
                if (!v.is_object()) return typeError(v, path, "object");
                *target = Json(v);
                return {};
            }};
}

// A free-form object that must be told apart from null.
Field optionalObjectField(std::string_view key, std::optional<Json>* target) {
    return {key, [target](const OJ& v, const std::string& path) -> Status {
                if (v.is_null()) {
                    target->reset();
                    return {};
                }
                if (!v.is_object()) return typeError(v, path, "object");
                *target = Json(v);
                return {};
            }};
}

Status decodeMetadata(const OJ& v, const std::string& path, Metadata& m) {
    return decodeRecord(
        v, path,
        {stringField("name", &m.name), stringField("description", &m.description), stringField("summary", &m.summary),
         stringField("difficulty", &m.difficulty), stringListField("tags", &m.tags)});
}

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
                              if (x.is_null()) {
                                  c.definition.reset();
                                  return {};
                              }
                              StructuredDefinition d;
                              if (auto s = decodeDefinition(x, p, d); !s) return s;
                              c.definition = std::move(d);
                              return {};
                          }},
                         objectField("rate_limit_profiles", &c.rateLimitProfiles)});
}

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

Status decodeFixtures(const OJ& v, const std::string& path, std::vector<Fixture>& fixtures) {
    if (v.is_null()) return {};
    if (!v.is_array()) return typeError(v, path, "array");
    fixtures.clear();
    for (size_t i = 0; i < v.size(); ++i) {
        Fixture f;
        if (auto s = decodeRecord(v[i], path + "[" + std::to_string(i) + "]", {stringField("file", &f.file)}); !s) {
            return s;
        }
        fixtures.push_back(std::move(f));
    }
    return {};
}

Status decodeFixtureMetadata(const OJ& v, const std::string& path, FixtureMetadata& m) {
    return decodeRecord(v, path,
                        {stringField("key", &m.key), stringField("name", &m.name),
                         nullableBoolField("enabled", &m.enabled), stringField("adapter_id", &m.adapterID)});
}

}  // namespace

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
