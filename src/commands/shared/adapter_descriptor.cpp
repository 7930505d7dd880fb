/*
 * Turns the JSON description of an adapter into a CLIAdapterDescriptor and writes parts of it back
 * out as JSON. Decoding goes top down: each read function hands a table of member names and
 * handlers to one shared reader, and nested values lead to further read functions, down to field
 * schemas that contain field schemas. The reader passes a path along, so a value of the wrong kind
 * is reported by its place in the document. The first error ends the decoding and no partial
 * descriptor is returned. On the way out, some lists keep the difference between null and empty
 * while others write an empty list as null.
 */
#include "commands/shared/adapter_descriptor.h"

#include <functional>
#include <memory>
#include <utility>

#include "json/decode.h"

namespace zelk::commands {
namespace {

// The descriptor messages' words for a value's kind.
const char* kindOf(const Json& v) {
    // The kinds are ruled out one after another, and what is left at the end is reported as a
    // number.
    if (v.is_null()) return "null";
    if (v.is_object()) return "an object";
    if (v.is_array()) return "a list";
    if (v.is_string()) return "text";
    if (v.is_boolean()) return "a boolean";
    return "a number";
}

using Reader = jsondecode::Reader<Json>;
using jsondecode::Kind;
// Reads one list element or map value: it takes the JSON, the path used in error messages and the
// place to store the outcome.
template <class T>
using Element = std::function<Status(const Json&, const std::string&, T&)>;

// Uses the same words as kindOf(), so both halves of a mismatch message match in style. Kinds
// without a case of their own are described as an object.
const char* wantedWord(Kind wanted) {
    switch (wanted) {
        case Kind::String:
            return "text";
        case Kind::Bool:
            return "a boolean";
        case Kind::Array:
            return "a list";
        default:
            return "an object";
    }
}

// The reader gets this function when it is built and calls it to word its errors. A number at path
// "actions" where a list is wanted gives "decode adapter descriptor: actions must be a list, not a
// number". An empty path stands for the whole document and is shown as "descriptor".
Error mismatch(const Json& v, const std::string& path, Kind wanted) {
    return Error("decode adapter descriptor: " + (path.empty() ? std::string("descriptor") : path) + " must be " +
                 wantedWord(wanted) + ", not " + kindOf(v));
}

// A list that stays unset when null.
template <class T>
Status readOptionalList(const Reader& r, const Json& v, const std::string& path, std::optional<std::vector<T>>& out,
                        const Element<T>& element) {
    // Null returns early and leaves out unset, while an empty list sets it to an empty vector. The
    // JSON writers below rely on this difference.
    if (v.is_null()) return {};
    // The items are gathered in a local vector, so out is not touched when one of them fails to
    // read.
    std::vector<T> items;
    if (auto st = r.readList<T>(v, path, items, element); !st) return st;
    out = std::move(items);
    return {};
}

// Declared ahead because readField() and readFieldMap() call each other: a field can have
// properties that are fields again.
Status readField(const Reader& r, const Json& v, const std::string& path, CLIFieldSchema& out);

Status readFieldMap(const Reader& r, const Json& v, const std::string& path,
                    std::map<std::string, CLIFieldSchema>& out) {
    // The lambda is there to fit the element signature, which has no room for the reader; r is
    // captured by reference and used within this call.
    return r.readMap<CLIFieldSchema>(
        v, path, out, [&r](const Json& e, const std::string& p, CLIFieldSchema& f) { return readField(r, e, p, f); });
}

// Reads one field schema and calls itself for "items" and, through readFieldMap(), for
// "properties". A list of objects thus becomes a field whose items hold a further map of fields.
Status readField(const Reader& r, const Json& v, const std::string& path, CLIFieldSchema& out) {
    return r.record(v, path,
                    {r.string("type", &out.type),
                     r.string("description", &out.description),
                     r.boolean("write_only", &out.writeOnly),
                     // Kept as JSON text, re-encoded from the parsed value (numbers shortest, keys sorted).
                     {"default",
                      [&out](const Json& m, const std::string&) -> Status {
                          // Accepts a value of any kind, since the type of a default depends on
                          // the field. Text "a" is stored with its quotes as "\"a\"", so it
                          // remains distinct from a number or a boolean when it is read back.
                          out.defaultJSON = encodeJSON(m, false);
                          return {};
                      }},
                     r.list<std::string>("enum", &out.enumValues, r.stringElement()),
                     {"items",
                      [&r, &out](const Json& m, const std::string& p) -> Status {
                          if (m.is_null()) return {};
                          // The nested schema lives on the heap behind a shared pointer because a
                          // struct cannot contain itself by value. It is attached after it has
                          // been read in full, so a null or a failed read leaves out.items unset.
                          auto items = std::make_shared<CLIFieldSchema>();
                          if (auto st = readField(r, m, p, *items); !st) return st;
                          out.items = std::move(items);
                          return {};
                      }},
                     {"properties", [&r, &out](const Json& m,
                                               const std::string& p) { return readFieldMap(r, m, p, out.properties); }},
                     r.list<std::string>("required", &out.required, r.stringElement())});
}

// The outermost level of a schema: a type, its named fields and the list of required names. The
// fields themselves go through readFieldMap(), so nesting below this level is handled in one
// place.
Status readObjectSchema(const Reader& r, const Json& v, const std::string& path, CLIObjectSchema& out) {
    return r.record(v, path,
                    {r.string("type", &out.type),
                     {"properties", [&r, &out](const Json& m,
                                               const std::string& p) { return readFieldMap(r, m, p, out.properties); }},
                     r.list<std::string>("required", &out.required, r.stringElement())});
}

// Makes a table entry for a member that holds an object schema, which spares readDescriptor() the
// same lambda five times. The handler keeps a reference to r and a copy of the pointer out, and
// key is a view; all three have to outlive the record() call that uses the entry.
Reader::Field objectSchema(const Reader& r, std::string_view key, CLIObjectSchema* out) {
    return {key, [&r, out](const Json& m, const std::string& p) { return readObjectSchema(r, m, p, *out); }};
}

Status readAction(const Reader& r, const Json& v, const std::string& path, CLIActionDescriptor& out) {
    return r.record(
        v, path,
        {r.string("name", &out.name), r.string("description", &out.description), r.string("risk_level", &out.riskLevel),
         r.list<std::string>("resource_types", &out.resourceTypes, r.stringElement()),
         r.list<std::string>("methods", &out.methods, r.stringElement()),
         r.list<std::string>("aliases", &out.aliases, r.stringElement())});
}

// context_fields and host_functions go through readOptionalList(), so null and an empty list stay
// distinct, and policyRuntimeJSON() can write back what was received.
Status readRuntime(const Reader& r, const Json& v, const std::string& path, CLIPolicyRuntimeDescriptor& out) {
    return r.record(v, path,
                    {{"context_fields",
                      [&r, &out](const Json& m, const std::string& p) {
                          return readOptionalList<std::string>(r, m, p, out.contextFields, r.stringElement());
                      }},
                     {"host_functions",
                      [&r, &out](const Json& m, const std::string& p) {
                          return readOptionalList<CLIPolicyRuntimeHostFunction>(
                              r, m, p, out.hostFunctions,
                              [&r](const Json& e, const std::string& ep, CLIPolicyRuntimeHostFunction& f) {
                                  return r.record(e, ep,
                                                  {r.string("name", &f.name), r.string("signature", &f.signature),
                                                   r.string("description", &f.description)});
                              });
                      }},
                     {"adapter_object",
                      [&r, &out](const Json& m, const std::string& p) {
                          // The two members are stored straight into the nested struct, which has
                          // no unset state; a missing name or description leaves that string as it
                          // was.
                          return r.record(m, p,
                                          {r.string("name", &out.adapterObject.name),
                                           r.string("description", &out.adapterObject.description)});
                      }},
                     r.object("limits", &out.limits)});
}

// Null means that the adapter offers no first request, and out stays unset. Otherwise the values
// are collected in q and moved over at the end, so callers do not see a half-filled request after
// an error.
Status readFirstRequest(const Reader& r, const Json& v, const std::string& path,
                        std::optional<CLIFirstRequestDescriptor>& out) {
    if (v.is_null()) return {};
    CLIFirstRequestDescriptor q;
    auto st = r.record(
        v, path,
        {r.string("title", &q.title), r.string("method", &q.method), r.string("path", &q.path),
         r.string("body", &q.body), r.string("command", &q.command), r.string("expected_outcome", &q.expectedOutcome),
         r.string("side_effects", &q.sideEffects), r.string("cost", &q.cost)});
    if (!st) return st;
    out = std::move(q);
    return {};
}

// The root is read with an empty path, so member paths start with their own name, and mismatch()
// has a special word for the root itself.
Status readDescriptor(const Reader& r, const Json& v, CLIAdapterDescriptor& out) {
    return r.record(
        v, "",
        {r.string("id", &out.id),
         r.string("display_name", &out.displayName),
         r.string("kind", &out.kind),
         r.string("version", &out.version),
         {"capabilities",
          [&r, &out](const Json& m, const std::string& p) -> Status {
              // Goes through an optional so that a null leaves out.capabilities at its initial
              // value; just an object that was really there replaces it.
              std::optional<Json> capabilities;
              if (auto st = r.readObject(m, p, capabilities); !st) return st;
              if (capabilities) out.capabilities = std::move(*capabilities);
              return {};
          }},
         r.list<CLIAccessMethodDescriptor>("access_methods", &out.accessMethods,
                                           [&r](const Json& e, const std::string& p, CLIAccessMethodDescriptor& a) {
                                               return r.record(e, p, {r.string("id", &a.id)});
                                           }),
         objectSchema(r, "instance_config_schema", &out.instanceConfigSchema),
         objectSchema(r, "credential_schema", &out.credentialSchema),
         objectSchema(r, "test_config_schema", &out.testConfigSchema),
         objectSchema(r, "test_target_schema", &out.testTargetSchema),
         objectSchema(r, "resource_schema", &out.resourceSchema),
         r.map<CLIObjectSchema>(
             "common_config_schema", &out.commonConfigSchema,
             [&r](const Json& e, const std::string& p, CLIObjectSchema& s) { return readObjectSchema(r, e, p, s); }),
         r.list<CLIActionDescriptor>(
             "actions", &out.actions,
             [&r](const Json& e, const std::string& p, CLIActionDescriptor& a) { return readAction(r, e, p, a); }),
         r.list<CLIPolicyTemplate>("policy_templates", &out.policyTemplates,
                                   [&r](const Json& e, const std::string& p, CLIPolicyTemplate& t) {
                                       return r.record(e, p,
                                                       {r.string("id", &t.id), r.string("name", &t.name),
                                                        r.string("description", &t.description)});
                                   }),
         {"policy_helpers",
          [&r, &out](const Json& m, const std::string& p) {
              // Kept optional, unlike actions and policy_templates above: policyHelpersJSON() has
              // to know whether the list was null or empty.
              return readOptionalList<CLIPolicyHelperDescriptor>(
                  r, m, p, out.policyHelpers, [&r](const Json& e, const std::string& ep, CLIPolicyHelperDescriptor& h) {
                      return r.record(e, ep, {r.string("name", &h.name), r.string("description", &h.description)});
                  });
          }},
         {"policy_runtime",
          [&r, &out](const Json& m, const std::string& p) { return readRuntime(r, m, p, out.policyRuntime); }},
         {"first_request",
          [&r, &out](const Json& m, const std::string& p) { return readFirstRequest(r, m, p, out.firstRequest); }}});
}

// An empty vector becomes null and {"GET"} becomes ["GET"]. The vectors themselves do not record
// whether the input was null or an empty list, so both are written as null.
Json nullWhenEmpty(const std::vector<std::string>& values) { return values.empty() ? Json(nullptr) : Json(values); }

}  // namespace

// Fills a local descriptor and returns it once everything has been read. On an error the part
// already filled is dropped and the caller gets the message with the path.
Result<CLIAdapterDescriptor> decodeCLIAdapterDescriptor(const Json& response) {
    const Reader reader(mismatch);
    CLIAdapterDescriptor descriptor;
    if (auto st = readDescriptor(reader, response, descriptor); !st) return st.error();
    return descriptor;
}

Json actionsJSON(const std::vector<CLIActionDescriptor>& actions) {
    // No actions gives null, in line with nullWhenEmpty() for the lists inside each action.
    if (actions.empty()) return nullptr;
    Json out = Json::array();
    for (const auto& a : actions) {
        out.push_back({{"name", a.name},
                       {"description", a.description},
                       {"risk_level", a.riskLevel},
                       {"resource_types", nullWhenEmpty(a.resourceTypes)},
                       {"methods", nullWhenEmpty(a.methods)},
                       {"aliases", nullWhenEmpty(a.aliases)}});
    }
    return out;
}

// Unlike actionsJSON(), this keeps the two cases apart: an unset list gives null, and a list
// without helpers gives [].
Json policyHelpersJSON(const std::optional<std::vector<CLIPolicyHelperDescriptor>>& helpers) {
    if (!helpers) return nullptr;
    Json out = Json::array();
    for (const auto& h : *helpers) out.push_back({{"name", h.name}, {"description", h.description}});
    return out;
}

Json policyRuntimeJSON(const CLIPolicyRuntimeDescriptor& runtime) {
    // Starts as null and turns into an array once the list is known to be set, even if the loop
    // then adds nothing. An unset list therefore gives null and an empty one [].
    Json hostFunctions = nullptr;
    if (runtime.hostFunctions) {
        hostFunctions = Json::array();
        for (const auto& f : *runtime.hostFunctions) {
            hostFunctions.push_back({{"name", f.name}, {"signature", f.signature}, {"description", f.description}});
        }
    }
    // All four members are written whatever was read. Missing context fields and limits appear as
    // null, and adapter_object is an object even if its strings are empty, so readers of this JSON
    // can rely on the keys being there.
    return Json{
        {"context_fields", runtime.contextFields ? Json(*runtime.contextFields) : Json(nullptr)},
        {"host_functions", std::move(hostFunctions)},
        {"adapter_object", {{"name", runtime.adapterObject.name}, {"description", runtime.adapterObject.description}}},
        {"limits", runtime.limits ? *runtime.limits : Json(nullptr)}};
}

}  // namespace zelk::commands
