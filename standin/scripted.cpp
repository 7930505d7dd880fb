/*
 * Compiles Policy revisions and evaluates them against requests, giving the same PolicyOutcome
 * record whichever kind of Policy decided. compilePolicy checks a structured definition or loads a
 * script into the engine, and keeps the result in a cache keyed by content; evaluatePolicy then
 * takes the structured or the scripted path. The scripted path passes JSON arguments to the engine
 * and checks the JSON that comes back before it becomes an outcome, with failures turned into
 * denials by failClosed. The engine and the cache are function-local statics shared between
 * threads, each behind its own mutex.
 */
#include "scripted.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>

#include "policy.h"
#include "policy/engine_loader.h"
#include "policy/script.h"
#include "policy_runtime_js.h"
#include "util/sha256.h"
#include "util/text.h"

namespace standin {

namespace {

using nlohmann::json;
namespace zp = zelk::policy;

// A decision added here also needs its payload key and its branch in outcomeFromResult, or its
// payload is refused as an unknown key.
const std::set<std::string> kDecisions = {"allow", "deny", "reply", "patch", "rate_limit"};
// Read by completeContext and by policyRuntimeDescriptor, so a name added here reaches programs
// and the descriptor together. It defaults to an empty string unless completeContext gives it
// another shape.
const char* const kContextNames[] = {"adapter_id",      "method",       "route_mode",     "resource", "action",
                                     "client_instance", "api_instance", "request_origin", "tags"};

// The engine plugin beside the stand-in, loaded and given its budgets on first use; an error
// when it cannot be used.
zelk::Result<const zp::ScriptEngine*> theEngine() {
    static std::mutex mu;
    static std::optional<zelk::Result<const zp::ScriptEngine*>> engine;
    std::lock_guard lock(mu);
    // The first result is kept for the life of the process, even when it is an error: a plugin
    // that failed to load is not tried again until a restart.
    if (!engine) {
        auto loaded = zp::loadScriptEngine(zp::defaultScriptEnginePath());
        if (loaded) {
            // The budgets are set under the lock and before the engine is stored, so no caller can
            // get an engine without them. If they are refused, the error takes the place of the
            // loaded engine.
            if (auto limited = (*loaded)->setLimits(kScriptTimeBudgetMs, kScriptHeapBudgetBytes); !limited)
                loaded = limited.error();
        }
        engine = std::move(loaded);
    }
    return *engine;
}

// An empty object passes, because all_of holds over no elements; null and arrays do not.
bool stringMap(const json& v) {
    return v.is_object() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); });
}

// The request after a patch: headers (names lower-cased) and query set to the patch's values.
json patchedRequest(json request, const json& patch) {
    // The request is taken by value, so the edits below stay out of the caller's copy, and one
    // that is not an object comes back unchanged.
    if (!request.is_object()) return request;
    // Indexing a missing key creates it as null, so this one test covers both missing and
    // misshapen headers.
    if (!request["headers"].is_object()) request["headers"] = json::object();
    if (!request["query"].is_object()) request["query"] = json::object();
    // Named, not iterated as temporaries: items() only refers to the object it walks.
    const json setHeaders = patch.value("set_headers", json::object());
    const json setQuery = patch.value("set_query", json::object());
    // Lower-casing makes "X-Team" replace an existing "x-team" instead of standing beside it. If a
    // patch holds both "X-A" and "x-a", the latter wins, as keys are walked in sorted order and
    // capitals sort first. Query names keep their case.
    for (const auto& [name, value] : setHeaders.items()) request["headers"][zelk::text::toLower(name)] = value;
    for (const auto& [name, value] : setQuery.items()) request["query"][name] = value;
    return request;
}

std::string authoredText(std::string_view message, unsigned line) {
    std::string text(message);
    if (line > 0) text += " (line " + std::to_string(line) + ")";
    return text;
}

}  // namespace

// Filled in by compilePolicy and from then on shared as a pointer to const, which is what lets
// several threads evaluate one policy without a lock. Anything that changes during evaluation does
// not belong in here.
class CompiledPolicy {
public:
    std::string type;
    json definition;  // structured: {when, then, otherwise}; scripted: may hold profiles
    // Stays null for a structured policy. evaluateScripted dereferences it unchecked, so a
    // scripted policy must not be handed out before its program is loaded.
    std::shared_ptr<const zp::LoadedProgram> program;  // scripted only
    unsigned wrapperLines = 0;                         // lines the wrapper puts before the trimmed source
    unsigned trimmedLines = 0;                         // lines trimming took from the start of the authored text

    // The authored text's line for a line of the loaded program; 0 when it is none of the source's.
    unsigned authoredLine(unsigned line) const { return line > wrapperLines ? line - wrapperLines + trimmedLines : 0; }
};

// The plain reason of the outcome is just the category; the detailed text is found only under
// exception.
PolicyOutcome failClosed(const std::string& category, const std::string& reason) {
    PolicyOutcome out;
    out.decision = "deny";
    out.reason = category;
    out.exception = {{"category", category}, {"reason", reason}, {"fail_closed", true}};
    return out;
}

namespace {

// The Structured evaluator, through the same outcome record.
PolicyOutcome evaluateStructured(const json& definition, const PolicyInput& input) {
    PolicyRequest pr;
    const json& r = input.request;
    // value() throws when the request is not an object; evaluatePolicy catches that and denies.
    pr.method = r.value("method", "");
    pr.path = r.value("path", "/");
    // The evaluator takes one string per name, so a list counts by its first element: {"tag":
    // ["a", "b"]} is matched as "a". Numbers, empty lists and lists that start with something else
    // are left out, as if the name had not been sent.
    auto flat = [](const json& object, std::map<std::string, std::string>& into, bool lowerNames) {
        if (!object.is_object()) return;
        for (const auto& [name, value] : object.items()) {
            const std::string key = lowerNames ? zelk::text::toLower(name) : name;
            if (value.is_string())
                into[key] = value.get<std::string>();
            else if (value.is_array() && !value.empty() && value[0].is_string())
                into[key] = value[0].get<std::string>();
        }
    };
    flat(r.value("headers", json::object()), pr.headers, true);
    flat(r.value("query", json::object()), pr.query, false);
    const json& outcome = structuredOutcome(definition, pr);
    PolicyOutcome out;
    // An outcome that names no decision is a denial, never a pass.
    out.decision = outcome.value("decision", "deny");
    out.reason = outcome.value("reason", "");
    // Parameters may be left out: a reply is then status 200 with no headers and an empty body, a
    // patch changes nothing, and a rate limit is 1 per 60 seconds.
    const json parameters = outcome.value("parameters", json::object());
    if (out.decision == "reply")
        out.reply = {{"status", parameters.value("status", 200)},
                     {"headers", parameters.value("headers", json::object())},
                     {"body", parameters.value("body", json(""))}};
    else if (out.decision == "patch")
        out.patch = {{"set_headers", parameters.value("set_headers", json::object())},
                     {"set_query", parameters.value("set_query", json::object())}};
    else if (out.decision == "rate_limit")
        out.rateLimit = {{"limit", parameters.value("limit", 1)},
                         {"window_seconds", parameters.value("window_seconds", 60)}};
    return out;
}

// The profile a rateLimit(name) refers to: the rule's parameters.profiles first, then the
// definition's rate_limit_profiles. Null when neither has it, or it is no profile.
json resolveProfile(const std::string& name, const json& parameters, const json& definition) {
    // Gives a pointer into the object it searches, or null when that is no object or lacks the
    // key, so nested lookups need no copies. The objects passed in must outlive the pointer.
    auto member = [](const json& object, const char* key) -> const json* {
        if (!object.is_object()) return nullptr;
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    };
    // The order of this list is the precedence: the rule's own profiles hide those of the
    // definition with the same name.
    for (const json* profiles : {member(parameters, "profiles"), member(definition, "rate_limit_profiles")}) {
        const json* p = profiles ? member(*profiles, name.c_str()) : nullptr;
        if (!p) continue;
        // Strings such as "5" and fractions such as 1.5 do not count as positive here, nor does 0.
        auto positive = [&](const char* key) {
            const json* v = member(*p, key);
            return v && v->is_number_integer() && v->get<int64_t>() >= 1;
        };
        // A profile that is found but unusable ends the search. If the rule has "burst" with limit
        // 0, the result is null even when the definition holds a good "burst", so a broken
        // override does not silently fall back.
        if (!positive("limit") || !positive("window_seconds")) return nullptr;
        return {{"profile", name}, {"limit", (*p)["limit"]}, {"window_seconds", (*p)["window_seconds"]}};
    }
    return nullptr;
}

// Checks a program's result against the outcome shapes; a problem fails closed.
PolicyOutcome outcomeFromResult(const json& result, const PolicyInput& input, const json& definition) {
    auto invalid = [](const std::string& why) { return failClosed("invalid_outcome", why); };
    // The tests run from the outside in, as contains() and the index are only meaningful once the
    // result is known to be an object.
    if (!result.is_object() || !result.contains("decision") || !result["decision"].is_string())
        return invalid("the program returned no decision object");
    PolicyOutcome out;
    out.decision = result["decision"].get<std::string>();
    if (!kDecisions.count(out.decision))
        return invalid("decision must be allow, deny, reply, patch or rate_limit, not " + result["decision"].dump());
    if (result.contains("reason")) {
        if (!result["reason"].is_string()) return invalid("reason must be a string");
        out.reason = result["reason"].get<std::string>();
    }
    // The one payload key that goes with each decision; allow and deny carry none. For rate_limit
    // the key is "profile", which holds a name and not the limits themselves.
    const std::string field = out.decision == "reply"        ? "reply"
                              : out.decision == "patch"      ? "patch"
                              : out.decision == "rate_limit" ? "profile"
                                                             : "";
    // Stray keys are refused and not ignored: {"decision": "allow", "patch": {...}} becomes an
    // invalid_outcome denial, where ignoring the key would let the request through without the
    // change the program asked for.
    for (const auto& [key, value] : result.items())
        if (key != "decision" && key != "reason" && key != field)
            return invalid(key + " is not a key of a " + out.decision + " outcome");
    if (out.decision == "reply") {
        const json reply = result.value("reply", json());
        if (!reply.is_object()) return invalid("reply needs a response object");
        for (const auto& [key, value] : reply.items())
            if (key != "status" && key != "headers" && key != "body")
                return invalid("reply." + key + " is not a key of a reply");
        // A missing status reads as null and fails the integer test, so a program has to state it,
        // unlike a structured reply, which falls back to 200. The body may be any JSON value.
        const json status = reply.value("status", json());
        if (!status.is_number_integer() || status.get<int64_t>() < 200 || status.get<int64_t>() > 599)
            return invalid("reply.status must be an HTTP status from 200 to 599");
        const json headers = reply.value("headers", json::object());
        if (!stringMap(headers)) return invalid("reply.headers must map names to strings");
        out.reply = {{"status", status}, {"headers", headers}, {"body", reply.value("body", json(""))}};
    } else if (out.decision == "patch") {
        const json patch = result.value("patch", json());
        if (!patch.is_object()) return invalid("patch needs a changes object");
        for (const auto& [key, value] : patch.items()) {
            if (key != "set_headers" && key != "set_query") return invalid("patch." + key + " is not a patch key");
            if (!stringMap(value)) return invalid("patch." + key + " must map names to strings");
        }
        // Either map may be absent and is filled in empty, so later code can read both. An empty
        // changes object is therefore a valid patch that alters nothing.
        out.patch = {{"set_headers", patch.value("set_headers", json::object())},
                     {"set_query", patch.value("set_query", json::object())}};
    } else if (out.decision == "rate_limit") {
        const json profile = result.value("profile", json());
        if (!profile.is_string()) return invalid("rate_limit needs a profile name");
        // The program supplies only a name; the numbers come from the stored configuration. Null
        // stands both for an unknown name and for a profile without a usable limit or window.
        out.rateLimit = resolveProfile(profile.get<std::string>(), input.parameters, definition);
        if (out.rateLimit.is_null()) return invalid("rate-limit profile " + profile.dump() + " is not defined");
    }
    return out;
}

// The nine context names, each present (empty when the caller did not know it).
json completeContext(const json& given) {
    json ctx = given.is_object() ? given : json::object();
    for (const char* name : kContextNames) {
        // A name that is present is kept whatever its type, even null; only absent names get a
        // default. Further names the caller added are passed along too.
        if (ctx.contains(name)) continue;
        const std::string n = name;
        // The default has the shape a program expects, so that reading ctx.tags.length or a member
        // of ctx.resource does not throw when the caller knew nothing.
        ctx[n] = n == "tags" ? json::array()
                 : (n == "resource" || n == "client_instance" || n == "api_instance" || n == "request_origin")
                     ? json::object()
                     : json("");
    }
    return ctx;
}

PolicyOutcome evaluateScripted(const CompiledPolicy& policy, const PolicyInput& input) {
    auto engine = theEngine();
    if (!engine) return failClosed("engine_unavailable", engine.error().message());
    const json api = {
        {"adapter_id", input.ctx.value("adapter_id", "")},
        {"rule",
         {{"action", input.action}, {"parameters", input.parameters.is_object() ? input.parameters : json::object()}}}};
    // The order of the array is the order of decide's parameters: ctx, api, request.
    const json arguments = json::array({completeContext(input.ctx), api, input.request});
    // Request data can hold bytes that are not valid UTF-8, on which a plain dump() would throw.
    // The replace handler writes U+FFFD for them, so the program still gets to decide.
    const auto evaluation =
        (*engine)->evaluate(*policy.program, arguments.dump(-1, ' ', false, json::error_handler_t::replace));
    auto authored = [&](unsigned line) { return policy.authoredLine(line); };
    // Completed is the only status that goes on past the switch. Line numbers reported by the
    // engine count the wrapped program, so they are mapped back to the authored text before they
    // enter a message.
    switch (evaluation.status) {
        case zp::EvaluationStatus::Completed:
            break;
        case zp::EvaluationStatus::Threw:
            return failClosed("script_error", authoredText(evaluation.text, authored(evaluation.line)));
        case zp::EvaluationStatus::TimedOut:
            return failClosed("timeout",
                              "the program ran past its " + std::to_string(kScriptTimeBudgetMs) + " ms budget");
        case zp::EvaluationStatus::OutOfMemory:
            return failClosed("memory_limit", "the program ran out of its memory budget");
        case zp::EvaluationStatus::TooDeep:
            return failClosed("stack_overflow", authoredText(evaluation.text, authored(evaluation.line)));
        case zp::EvaluationStatus::EngineFailed:
            return failClosed("engine_unavailable", evaluation.text);
    }
    if (evaluation.text.empty()) return failClosed("invalid_outcome", "the program returned no decision object");
    // With exceptions turned off, bad JSON gives a discarded value, so the denial can name the
    // program's result as the cause and not the engine.
    json result = json::parse(evaluation.text, nullptr, false);
    if (result.is_discarded()) return failClosed("invalid_outcome", "the program's result is not JSON");
    return outcomeFromResult(result, input, policy.definition);
}

// Compiled revisions by content, so that the same content compiles once however often the
// routes are read again. Entries expire with the last user of the policy.
std::shared_ptr<const CompiledPolicy> cachedPolicy(const std::string& key,
                                                   const std::shared_ptr<const CompiledPolicy>* store) {
    // Lookup and store share this function so that they share the map and its lock: a null store
    // looks up, anything else stores.
    static std::mutex mu;
    static std::unordered_map<std::string, std::weak_ptr<const CompiledPolicy>> cache;
    std::lock_guard lock(mu);
    if (store) {
        // The map is swept only on a store that finds more than 1024 entries, and only expired
        // ones go, so policies in use can keep it above that size.
        if (cache.size() > 1024) std::erase_if(cache, [](const auto& entry) { return entry.second.expired(); });
        cache[key] = *store;
        return *store;
    }
    auto it = cache.find(key);
    // lock() gives null once the last user has let go of the policy, which the caller treats like
    // a key that was never stored.
    return it == cache.end() ? nullptr : it->second.lock();
}

}  // namespace

CompileResult compilePolicy(const std::string& type, const json& definition, const std::string& javascript) {
    CompileResult out;
    if (type != "structured" && type != "scripted") {
        out.diagnostics.push_back({"type must be structured or scripted", 0});
        return out;
    }
    // The newlines keep the three parts apart: the type is one of two fixed words by now, and a
    // compact dump escapes newlines inside strings, so different inputs cannot join into the same
    // text.
    const std::string key = zelk::util::sha256Hex(type + '\n' + definition.dump() + '\n' + javascript);
    // Only successful compiles are stored, so a hit has no diagnostics to report and failing
    // content is checked afresh each time.
    if (auto cached = cachedPolicy(key, nullptr)) {
        out.policy = cached;
        return out;
    }
    auto policy = std::make_shared<CompiledPolicy>();
    policy->type = type;
    policy->definition = definition;
    if (type == "structured") {
        for (auto& problem : checkStructuredDefinition(definition)) out.diagnostics.push_back({problem, 0});
        if (!out.diagnostics.empty()) return out;
    } else {
        const std::string source = zelk::text::trim(javascript);
        // Both bounds apply to the trimmed text. source.front() below needs at least one
        // character, so the minimum must not drop to zero.
        if (source.size() < zp::kMinScriptSourceBytes) {
            out.diagnostics.push_back({"Scripted Policy Rule has no source.", 0});
            return out;
        }
        if (source.size() > zp::kMaxScriptSourceBytes) {
            out.diagnostics.push_back({"Scripted Policy Rule source is too large.", 0});
            return out;
        }
        // Lines of the authored text: what trimming took from the start, less the wrapper.
        const size_t leading = javascript.find(source.front());
        // Only whitespace was trimmed, so the first place where the source's first character
        // occurs is where the source starts. For "\n\n  const" that is offset 4 with two newlines
        // before it, giving trimmedLines 2.
        policy->trimmedLines =
            static_cast<unsigned>(std::count(javascript.begin(), javascript.begin() + leading, '\n'));
        // Must be taken from the same trimmed source that runtimeProgram wraps below, or reported
        // lines would be off.
        policy->wrapperLines = zp::wrapperLines(source);
        auto engine = theEngine();
        if (!engine) {
            out.diagnostics.push_back({engine.error().message(), 0});
            return out;
        }
        auto loaded = (*engine)->load(kPolicyRuntimeJs, zp::runtimeProgram(source));
        if (!loaded) {
            const auto* scriptError = loaded.error().template detail<zp::ScriptError>();
            out.diagnostics.push_back({scriptError ? scriptError->message : loaded.error().message(),
                                       policy->authoredLine(scriptError ? scriptError->line : 0)});
            return out;
        }
        policy->program = *loaded;
    }
    out.policy = policy;
    // Stored last, so other threads can only find a policy that is complete. Two threads compiling
    // the same content at once both succeed, and the later store replaces the earlier entry.
    cachedPolicy(key, &out.policy);
    return out;
}

namespace {

struct HostFunction {
    const char* name;
    const char* signature;
    const char* description;
};
// The rows only feed the two descriptors; adding one does not make a function callable from a
// program. The JSON lists keep this order, which is alphabetical.
const HostFunction kHostFunctions[] = {
    {"allow", "(reason?: string)", "let the request pass this Policy"},
    {"definePolicy", "(policy: {decide(ctx, api, request)})", "declare the decision function of an entry"},
    {"deny", "(reason: string)", "refuse the request with 403 and a decision id"},
    {"patch", "(changes: {set_headers?, set_query?}, reason?: string)", "set request headers and query parameters"},
    {"rateLimit", "(profile: string, reason?: string)",
     "count the request against a rate-limit profile of the rule's parameters or the definition"},
    {"reply", "(response: {status, headers?, body?}, reason?: string)",
     "answer with a synthetic response; the upstream is not called"},
};

}  // namespace

json policyRuntimeDescriptor() {
    json functions = json::array();
    for (const auto& f : kHostFunctions)
        functions.push_back({{"name", f.name}, {"signature", f.signature}, {"description", f.description}});
    json fields = json::array();
    for (const char* name : kContextNames) fields.push_back(name);
    // The time and heap figures are the constants theEngine passes to the engine, but the stack
    // figure and the exception categories are written out by hand. A new category given to
    // failClosed has to be added to this list as well.
    return {
        {"context_fields", fields},
        {"host_functions", functions},
        {"adapter_object",
         {{"name", "api"},
          {"description", "adapter_id, and rule: the rule's stored action and parameters (profiles)"}}},
        {"limits",
         {{"engine", zp::kEngineName},
          {"time_budget_ms", kScriptTimeBudgetMs},
          {"heap_budget_bytes", kScriptHeapBudgetBytes},
          {"max_stack_bytes", 4 * 1024 * 1024},
          {"max_source_bytes", zp::kMaxScriptSourceBytes},
          {"fail_closed", true},
          {"exception_categories",
           {"engine_unavailable", "invalid_outcome", "memory_limit", "script_error", "stack_overflow", "timeout"}}}}};
}

json policyHelpersDescriptor() {
    json helpers = json::array();
    for (const auto& f : kHostFunctions) helpers.push_back({{"name", f.name}, {"description", f.description}});
    return helpers;
}

PolicyOutcome evaluatePolicy(const CompiledPolicy& policy, const PolicyInput& input) {
    PolicyOutcome out;
    try {
        out = policy.type == "structured" ? evaluateStructured(policy.definition, input)
                                          : evaluateScripted(policy, input);
    } catch (const std::exception& e) {
        // Only a fault of this code lands here (such as an allocation failure); it still fails closed.
        out = failClosed("engine_unavailable", e.what());
    }
    // Only decisions that let the request continue record an outgoing request; for deny and reply,
    // fail-closed denials included, it stays null.
    if (out.decision == "allow" || out.decision == "patch" || out.decision == "rate_limit")
        out.outputRequest = out.decision == "patch" ? patchedRequest(input.request, out.patch) : input.request;
    return out;
}

}  // namespace standin
