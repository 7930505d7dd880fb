#include "commands/shared/adapter_descriptor.h"

#include <utility>

namespace zelk::commands {
namespace {

const char* kindOf(const Json& v) {
    if (v.is_null()) return "null";
    if (v.is_object()) return "an object";
    if (v.is_array()) return "a list";
    if (v.is_string()) return "text";
    if (v.is_boolean()) return "a boolean";
    return "a number";
}

// Walks a descriptor value into the record, remembering where it is for the error message. The
// first member that does not fit stops the walk.
class Decoder {
public:
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

    // Calls fn(value) for the member `key` of `object` when it is present, with the path extended.
    template <class Fn>
    void member(const Json& object, const char* key, Fn&& fn) {
        if (failed()) return;
        auto it = object.find(key);
        if (it == object.end()) return;
        std::string segment = path_.empty() ? "" : ".";
        segment += key;
        path_.push_back(std::move(segment));
        fn(*it);
        path_.pop_back();
    }

    void text(const Json& v, std::string& out) {
        if (v.is_null()) return;
        if (!v.is_string()) return fail(v, "text");
        out = v.get<std::string>();
    }

    void boolean(const Json& v, bool& out) {
        if (v.is_null()) return;
        if (!v.is_boolean()) return fail(v, "a boolean");
        out = v.get<bool>();
    }

    // An object of arbitrary values; null leaves it unset.
    void anyObject(const Json& v, std::optional<Json>& out) {
        if (v.is_null()) return;
        if (!v.is_object()) return fail(v, "an object");
        out = v;
    }

    template <class T, class Fn>
    void list(const Json& v, std::vector<T>& out, Fn&& element) {
        if (v.is_null()) return;
        if (!v.is_array()) return fail(v, "a list");
        out.clear();
        out.reserve(v.size());
        for (size_t i = 0; i < v.size() && !failed(); ++i) {
            std::string segment = "[";
            segment += std::to_string(i);
            segment += ']';
            path_.push_back(std::move(segment));
            T item{};
            element(v[i], item);
            out.push_back(std::move(item));
            path_.pop_back();
        }
    }

    template <class T, class Fn>
    void optionalList(const Json& v, std::optional<std::vector<T>>& out, Fn&& element) {
        if (v.is_null()) return;
        std::vector<T> items;
        list(v, items, element);
        if (!failed()) out = std::move(items);
    }

    void textList(const Json& v, std::vector<std::string>& out) {
        list(v, out, [this](const Json& e, std::string& s) { text(e, s); });
    }

    template <class T, class Fn>
    void map(const Json& v, std::map<std::string, T>& out, Fn&& element) {
        if (v.is_null()) return;
        if (!v.is_object()) return fail(v, "an object");
        for (auto it = v.begin(); it != v.end() && !failed(); ++it) {
            std::string segment = ".";
            segment += it.key();
            path_.push_back(std::move(segment));
            T item{};
            element(it.value(), item);
            out[it.key()] = std::move(item);
            path_.pop_back();
        }
    }

    // A record: null leaves the zero value; anything but an object fails.
    bool record(const Json& v) {
        if (failed() || v.is_null()) return false;
        if (!v.is_object()) {
            fail(v, "an object");
            return false;
        }
        return true;
    }

    void field(const Json& v, CLIFieldSchema& out) {
        if (!record(v)) return;
        member(v, "type", [&](const Json& m) { text(m, out.type); });
        member(v, "description", [&](const Json& m) { text(m, out.description); });
        member(v, "write_only", [&](const Json& m) { boolean(m, out.writeOnly); });
        // Kept as JSON text, re-encoded from the parsed value (numbers shortest, keys sorted).
        member(v, "default", [&](const Json& m) { out.defaultJSON = encodeJSON(m, false); });
        member(v, "enum", [&](const Json& m) { textList(m, out.enumValues); });
        member(v, "items", [&](const Json& m) {
            if (m.is_null()) return;
            auto items = std::make_shared<CLIFieldSchema>();
            field(m, *items);
            out.items = std::move(items);
        });
        member(v, "properties", [&](const Json& m) { fieldMap(m, out.properties); });
        member(v, "required", [&](const Json& m) { textList(m, out.required); });
    }

    void fieldMap(const Json& v, std::map<std::string, CLIFieldSchema>& out) {
        map(v, out, [this](const Json& e, CLIFieldSchema& f) { field(e, f); });
    }

    void objectSchema(const Json& v, CLIObjectSchema& out) {
        if (!record(v)) return;
        member(v, "type", [&](const Json& m) { text(m, out.type); });
        member(v, "properties", [&](const Json& m) { fieldMap(m, out.properties); });
        member(v, "required", [&](const Json& m) { textList(m, out.required); });
    }

    void action(const Json& v, CLIActionDescriptor& out) {
        if (!record(v)) return;
        member(v, "name", [&](const Json& m) { text(m, out.name); });
        member(v, "description", [&](const Json& m) { text(m, out.description); });
        member(v, "risk_level", [&](const Json& m) { text(m, out.riskLevel); });
        member(v, "resource_types", [&](const Json& m) { textList(m, out.resourceTypes); });
        member(v, "methods", [&](const Json& m) { textList(m, out.methods); });
        member(v, "aliases", [&](const Json& m) { textList(m, out.aliases); });
    }

    void runtime(const Json& v, CLIPolicyRuntimeDescriptor& out) {
        if (!record(v)) return;
        member(v, "context_fields", [&](const Json& m) {
            optionalList(m, out.contextFields, [this](const Json& e, std::string& s) { text(e, s); });
        });
        member(v, "host_functions", [&](const Json& m) {
            optionalList(m, out.hostFunctions, [this](const Json& e, CLIPolicyRuntimeHostFunction& f) {
                if (!record(e)) return;
                member(e, "name", [&](const Json& x) { text(x, f.name); });
                member(e, "signature", [&](const Json& x) { text(x, f.signature); });
                member(e, "description", [&](const Json& x) { text(x, f.description); });
            });
        });
        member(v, "adapter_object", [&](const Json& m) {
            if (!record(m)) return;
            member(m, "name", [&](const Json& x) { text(x, out.adapterObject.name); });
            member(m, "description", [&](const Json& x) { text(x, out.adapterObject.description); });
        });
        member(v, "limits", [&](const Json& m) { anyObject(m, out.limits); });
    }

    void firstRequest(const Json& v, std::optional<CLIFirstRequestDescriptor>& out) {
        if (!record(v)) return;
        CLIFirstRequestDescriptor r;
        member(v, "title", [&](const Json& m) { text(m, r.title); });
        member(v, "method", [&](const Json& m) { text(m, r.method); });
        member(v, "path", [&](const Json& m) { text(m, r.path); });
        member(v, "body", [&](const Json& m) { text(m, r.body); });
        member(v, "command", [&](const Json& m) { text(m, r.command); });
        member(v, "expected_outcome", [&](const Json& m) { text(m, r.expectedOutcome); });
        member(v, "side_effects", [&](const Json& m) { text(m, r.sideEffects); });
        member(v, "cost", [&](const Json& m) { text(m, r.cost); });
        out = std::move(r);
    }

    void descriptor(const Json& v, CLIAdapterDescriptor& out) {
        if (!record(v)) return;
        member(v, "id", [&](const Json& m) { text(m, out.id); });
        member(v, "display_name", [&](const Json& m) { text(m, out.displayName); });
        member(v, "kind", [&](const Json& m) { text(m, out.kind); });
        member(v, "version", [&](const Json& m) { text(m, out.version); });
        member(v, "capabilities", [&](const Json& m) {
            std::optional<Json> capabilities;
            anyObject(m, capabilities);
            if (capabilities) out.capabilities = std::move(*capabilities);
        });
        member(v, "access_methods", [&](const Json& m) {
            list(m, out.accessMethods, [this](const Json& e, CLIAccessMethodDescriptor& a) {
                if (!record(e)) return;
                member(e, "id", [&](const Json& x) { text(x, a.id); });
            });
        });
        member(v, "instance_config_schema", [&](const Json& m) { objectSchema(m, out.instanceConfigSchema); });
        member(v, "credential_schema", [&](const Json& m) { objectSchema(m, out.credentialSchema); });
        member(v, "test_config_schema", [&](const Json& m) { objectSchema(m, out.testConfigSchema); });
        member(v, "test_target_schema", [&](const Json& m) { objectSchema(m, out.testTargetSchema); });
        member(v, "resource_schema", [&](const Json& m) { objectSchema(m, out.resourceSchema); });
        member(v, "common_config_schema", [&](const Json& m) {
            map(m, out.commonConfigSchema, [this](const Json& e, CLIObjectSchema& s) { objectSchema(e, s); });
        });
        member(v, "actions", [&](const Json& m) {
            list(m, out.actions, [this](const Json& e, CLIActionDescriptor& a) { action(e, a); });
        });
        member(v, "policy_templates", [&](const Json& m) {
            list(m, out.policyTemplates, [this](const Json& e, CLIPolicyTemplate& t) {
                if (!record(e)) return;
                member(e, "id", [&](const Json& x) { text(x, t.id); });
                member(e, "name", [&](const Json& x) { text(x, t.name); });
                member(e, "description", [&](const Json& x) { text(x, t.description); });
            });
        });
        member(v, "policy_helpers", [&](const Json& m) {
            optionalList(m, out.policyHelpers, [this](const Json& e, CLIPolicyHelperDescriptor& h) {
                if (!record(e)) return;
                member(e, "name", [&](const Json& x) { text(x, h.name); });
                member(e, "description", [&](const Json& x) { text(x, h.description); });
            });
        });
        member(v, "policy_runtime", [&](const Json& m) { runtime(m, out.policyRuntime); });
        member(v, "first_request", [&](const Json& m) { firstRequest(m, out.firstRequest); });
    }

private:
    void fail(const Json& v, const char* expected) {
        if (failed()) return;
        std::string where;
        for (const auto& p : path_) where += p;
        error_ = "decode adapter descriptor: " + (where.empty() ? std::string("descriptor") : where) + " must be " +
                 expected + ", not " + kindOf(v);
    }

    std::vector<std::string> path_;
    std::string error_;
};

Json nullWhenEmpty(const std::vector<std::string>& values) { return values.empty() ? Json(nullptr) : Json(values); }

}  // namespace

Result<CLIAdapterDescriptor> decodeCLIAdapterDescriptor(const Json& response) {
    Decoder decoder;
    CLIAdapterDescriptor descriptor;
    decoder.descriptor(response, descriptor);
    if (decoder.failed()) return Error(decoder.error());
    return descriptor;
}

Json actionsJSON(const std::vector<CLIActionDescriptor>& actions) {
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

Json policyHelpersJSON(const std::optional<std::vector<CLIPolicyHelperDescriptor>>& helpers) {
    if (!helpers) return nullptr;
    Json out = Json::array();
    for (const auto& h : *helpers) out.push_back({{"name", h.name}, {"description", h.description}});
    return out;
}

Json policyRuntimeJSON(const CLIPolicyRuntimeDescriptor& runtime) {
    Json hostFunctions = nullptr;
    if (runtime.hostFunctions) {
        hostFunctions = Json::array();
        for (const auto& f : *runtime.hostFunctions) {
            hostFunctions.push_back({{"name", f.name}, {"signature", f.signature}, {"description", f.description}});
        }
    }
    return Json{
        {"context_fields", runtime.contextFields ? Json(*runtime.contextFields) : Json(nullptr)},
        {"host_functions", std::move(hostFunctions)},
        {"adapter_object", {{"name", runtime.adapterObject.name}, {"description", runtime.adapterObject.description}}},
        {"limits", runtime.limits ? *runtime.limits : Json(nullptr)}};
}

}  // namespace zelk::commands
