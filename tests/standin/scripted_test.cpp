// The Policy evaluator: Structured and Scripted revisions compiled once and evaluated with the
// runtime contract's input, through the engine plugin beside the test binary.
#include "../../standin/scripted.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace standin {
namespace {

using nlohmann::json;

// Compiles a scripted policy and reports the first diagnostic when that fails. The check does not
// stop the test, so the returned pointer can be null; the table tests assert on it before use.
std::shared_ptr<const CompiledPolicy> scripted(const std::string& source, const json& definition = json::object()) {
    auto compiled = compilePolicy("scripted", definition, source);
    EXPECT_TRUE(compiled.policy) << (compiled.diagnostics.empty() ? "" : compiled.diagnostics[0].message);
    return compiled.policy;
}

PolicyInput sampleInput() {
    PolicyInput in;
    // A braced list becomes a JSON object only if its items are name and value pairs, so {"beta"}
    // is a one-element array and a script can read tags[0].
    in.ctx = {{"adapter_id", "general"}, {"method", "GET"}, {"action", "http.read"}, {"tags", {"beta"}}};
    in.request = {
        {"method", "GET"},
        {"path", "/items"},
        {"query", {{"page", "2"}}},
        {"headers", {{"x-team", "blue"}}},
        {"content_type", ""},
        {"body", {{"present", false}, {"mode", "none"}, {"size", 0}, {"declared_size", 0}, {"value", nullptr}}}};
    // Only the profile "slow" exists here. The outcome table resolves it, and the failure table
    // asks for "fast" to get an unknown profile.
    in.parameters = {{"profiles", {{"slow", {{"limit", 2}, {"window_seconds", 30}}}}}};
    return in;
}

TEST(ScriptedPolicy, OutcomesOfBothProgramForms) {
    struct Case {
        const char* name;
        const char* source;
        const char* decision;
        json detail;  // reply, patch or rate limit expected
    };
    // A program is either a bare body with a top-level return or a source that defines `decide`.
    // The bare body can also use context values such as `tags` and `action` directly by name.
    const Case cases[] = {
        {"body allow", "return allow('fine');", "allow", nullptr},
        {"decision function deny", "function decide(ctx, api, request) { return deny('no ' + request.path); }", "deny",
         nullptr},
        {"sdk definePolicy",
         "const p = definePolicy({ decide: () => allow() });\nfunction decide(c, a, r) { return p.decide(c, a, r); }",
         "allow", nullptr},
        {"reply",
         "return reply({status: 418, headers: {'x-a': 'b'}, body: {tea: true}});",
         "reply",
         {{"status", 418}, {"headers", {{"x-a", "b"}}}, {"body", {{"tea", true}}}}},
        {"patch",
         "return patch({set_headers: {'X-Team': 'red'}, set_query: {page: '3'}});",
         "patch",
         {{"set_headers", {{"X-Team", "red"}}}, {"set_query", {{"page", "3"}}}}},
        {"rate limit by parameters",
         "return rateLimit('slow');",
         "rate_limit",
         {{"profile", "slow"}, {"limit", 2}, {"window_seconds", 30}}},
        {"context names",
         "return tags[0] === 'beta' && action === 'http.read' && typeof resource === 'object' ? allow() : deny('ctx');",
         "allow", nullptr},
        {"stored rule",
         "return api.rule.action === 'deny' && api.rule.parameters.profiles.slow.limit === 2 ? allow() : deny('x');",
         "allow", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto policy = scripted(c.source);
        ASSERT_TRUE(policy);
        PolicyInput in = sampleInput();
        // Set for the row that reads api.rule.action; the other rows ignore it. The profiles from
        // `parameters` show up beside it, under api.rule.parameters.
        in.action = "deny";
        const auto out = evaluatePolicy(*policy, in);
        EXPECT_EQ(out.decision, c.decision) << out.exception.dump();
        EXPECT_TRUE(out.exception.is_null());
        if (out.decision == "reply") {
            EXPECT_EQ(out.reply, c.detail);
        }
        if (out.decision == "patch") {
            EXPECT_EQ(out.patch, c.detail);
            // The patch keeps the spelling X-Team, but the resulting request carries the header
            // under its lower-case name, where red replaces the sample's blue.
            EXPECT_EQ(out.outputRequest["headers"]["x-team"], "red");
            EXPECT_EQ(out.outputRequest["query"]["page"], "3");
        }
        if (out.decision == "rate_limit") {
            EXPECT_EQ(out.rateLimit, c.detail);
        }
    }
}

TEST(ScriptedPolicy, FailuresDenyWithTheirCategory) {
    struct Case {
        const char* name;
        const char* source;
        // One category, or several separated by bars when more than one is acceptable.
        const char* category;
    };
    // Every source here compiles; the failure comes only when it runs. Doubling a string soon
    // passes the longest string the engine allows, which raises an ordinary script error before
    // the time budget matters. An unknown key spoils the outcome even beside a valid decision, and
    // a promise is not awaited.
    const Case cases[] = {
        {"endless loop", "for (;;) {}", "timeout"},
        {"deep recursion", "function f(n) { return f(n + 1) + 1; }\nreturn f(0);", "stack_overflow"},
        // Whichever budget runs out first; both fail closed.
        {"allocation bomb", "const a = []; for (;;) a.push([a.length, a.length, a.length, a.length]);",
         "memory_limit|timeout"},
        {"string bomb", "let s = 'x'; for (;;) s = s + s; ", "script_error"},
        {"throw", "\nthrow new Error('boom');", "script_error"},
        {"not an outcome", "return 42;", "invalid_outcome"},
        {"undefined", "return;", "invalid_outcome"},
        {"unknown decision", "return {decision: 'maybe'};", "invalid_outcome"},
        {"unknown key", "return {decision: 'allow', extra: 1};", "invalid_outcome"},
        {"reply without status", "return reply({body: 'x'});", "invalid_outcome"},
        {"unknown profile", "return rateLimit('fast');", "invalid_outcome"},
        {"promise", "return Promise.resolve(allow());", "invalid_outcome"},
        {"cyclic", "const o = {decision: 'allow'}; o.self = o; return o;", "script_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto policy = scripted(c.source);
        ASSERT_TRUE(policy);
        const auto out = evaluatePolicy(*policy, sampleInput());
        EXPECT_EQ(out.decision, "deny");
        // value() works only on a JSON object and throws on null, so an evaluation that recorded
        // no exception fails the test here.
        const std::string category = out.exception.value("category", "");
        // Bars around both sides force a whole-name match: "|memory_limit|timeout|" contains
        // "|timeout|", but a fragment such as "time" would not be found.
        EXPECT_TRUE(!category.empty() &&
                    ("|" + std::string(c.category) + "|").find("|" + category + "|") != std::string::npos)
            << out.exception.dump();
        EXPECT_EQ(out.exception.value("fail_closed", false), true);
        EXPECT_FALSE(out.exception.value("reason", "").empty());
    }
    // A thrown error names the line of the authored source.
    auto thrower = scripted("\n\nconst x = 1;\nthrow new Error('boom');");
    EXPECT_NE(evaluatePolicy(*thrower, sampleInput()).exception.value("reason", "").find("(line 4)"),
              std::string::npos);
    // After every failure the runtime still answers.
    EXPECT_EQ(evaluatePolicy(*scripted("return allow();"), sampleInput()).decision, "allow");
}

TEST(ScriptedPolicy, CompileDiagnosticsNameAuthoredLines) {
    auto body = compilePolicy("scripted", json::object(), "\nreturn allow();\nconst method = 1;");
    ASSERT_FALSE(body.policy);
    ASSERT_EQ(body.diagnostics.size(), 1u);
    EXPECT_EQ(body.diagnostics[0].line, 3u) << body.diagnostics[0].message;
    auto decision = compilePolicy("scripted", json::object(), "function decide() {\n  return allow(;\n}");
    ASSERT_EQ(decision.diagnostics.size(), 1u);
    EXPECT_EQ(decision.diagnostics[0].line, 2u);
    EXPECT_FALSE(compilePolicy("scripted", json::object(), "  \n").policy);
    // One character past 64 KiB. A long run of x is a valid identifier, so only its length can be
    // the reason for refusal.
    EXPECT_FALSE(compilePolicy("scripted", json::object(), std::string(65537, 'x')).policy);
}

TEST(ScriptedPolicy, DefinitionProfilesAndParametersResolveRateLimits) {
    // "burst" is missing from the sample input's parameters, so the limit can only come from the
    // definition.
    const json definition = {{"rate_limit_profiles", {{"burst", {{"limit", 5}, {"window_seconds", 1}}}}}};
    auto policy = scripted("return rateLimit('burst');", definition);
    const auto out = evaluatePolicy(*policy, sampleInput());
    EXPECT_EQ(out.rateLimit, json({{"profile", "burst"}, {"limit", 5}, {"window_seconds", 1}}));
}

TEST(ScriptedPolicy, ManyThreadsShareOneCompiledRevision) {
    auto policy =
        scripted("function decide(ctx, api, request) { return request.query.n % 2 ? allow() : deny('even'); }");
    auto looping = scripted("for (;;) {}");
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counters need no lock.
    std::vector<int> wrong(6, 0);
    for (int t = 0; t < 6; ++t) {
        // `t` is copied because the loop changes it. The rest is captured by reference, which
        // holds because the threads are joined before those variables go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                PolicyInput in = sampleInput();
                in.request["query"]["n"] = std::to_string(i);
                if (evaluatePolicy(*policy, in).decision != (i % 2 ? "allow" : "deny")) ++wrong[t];
                // Thread 0 also runs the endless loop at i = 0, 10, 20 and 30, so four timeouts
                // happen while other threads evaluate. Stopping one program must not disturb
                // theirs.
                if (t == 0 && i % 10 == 0 && evaluatePolicy(*looping, in).exception.value("category", "") != "timeout")
                    ++wrong[t];
            }
        });
    }
    // The counters may be read only after every thread has finished.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(6, 0));
}

TEST(StructuredPolicy, EvaluatesThroughTheSameOutcome) {
    const json definition = {{"when", {{"methods", {"GET"}}, {"path_prefix", "/items"}}},
                             {"then", {{"decision", "patch"}, {"parameters", {{"set_headers", {{"X-A", "1"}}}}}}},
                             {"otherwise", {{"decision", "deny"}, {"reason", "only reads"}}}};
    auto compiled = compilePolicy("structured", definition, "");
    ASSERT_TRUE(compiled.policy);
    auto out = evaluatePolicy(*compiled.policy, sampleInput());
    EXPECT_EQ(out.decision, "patch");
    EXPECT_EQ(out.outputRequest["headers"]["x-a"], "1");
    // Only the method changes. The path still matches, so one failed condition is enough to reach
    // the `otherwise` branch.
    PolicyInput post = sampleInput();
    post.request["method"] = "POST";
    out = evaluatePolicy(*compiled.policy, post);
    EXPECT_EQ(out.decision, "deny");
    EXPECT_EQ(out.reason, "only reads");
    // An unknown condition is refused when compiling, not passed over when evaluating.
    EXPECT_FALSE(compilePolicy("structured", {{"when", {{"colour", "red"}}}}, "").policy);
}

}  // namespace
}  // namespace standin

namespace standin {
namespace {

std::string readSdkTypes() {
    // If the file cannot be opened the text comes back empty, which the caller checks before using
    // it.
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/sdk/policy/types/index.d.ts");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names declared in one interface block of the types: "readonly name".
std::set<std::string> interfaceFields(const std::string& types, const std::string& name) {
    const auto start = types.find("export interface " + name + " {");
    // The block ends at the first closing brace at the start of a line, so indented braces inside
    // it do no harm. If the interface is not found, `substr` below throws.
    const auto end = types.find("\n}", start);
    std::set<std::string> fields;
    const std::regex field(R"(readonly (\w+)\??:)");
    // The regex iterators point into this string, so it needs a name and must live as long as the
    // loop.
    const std::string block = types.substr(start, end - start);
    for (std::sregex_iterator it(block.begin(), block.end(), field), stop; it != stop; ++it) fields.insert((*it)[1]);
    return fields;
}

TEST(PolicyRuntimeDescriptor, DescribesWhatTheSdkTypesDeclare) {
    const std::string types = readSdkTypes();
    ASSERT_FALSE(types.empty());
    const json runtime = policyRuntimeDescriptor();

    std::set<std::string> contextFields;
    for (const auto& f : runtime["context_fields"]) contextFields.insert(f.get<std::string>());
    // Sets are compared for equality, so a field added on one side alone fails the test, whichever
    // side it is.
    EXPECT_EQ(contextFields, interfaceFields(types, "PolicyContext"));
    EXPECT_EQ(interfaceFields(types, "PolicyRequest"),
              (std::set<std::string>{"method", "path", "query", "headers", "content_type", "body"}));
    EXPECT_EQ(interfaceFields(types, "PolicyRequestBody"),
              (std::set<std::string>{"present", "mode", "size", "declared_size", "value"}));
    EXPECT_EQ(interfaceFields(types, "PolicyAPI"), (std::set<std::string>{"adapter_id", "rule"}));
    EXPECT_EQ(runtime["adapter_object"]["name"], "api");

    std::set<std::string> exported;
    // The parenthesis must follow the name directly, so a function with type parameters is not
    // collected. Overloads count once, since the names go into a set.
    const std::regex function(R"(export function (\w+)\()");
    for (std::sregex_iterator it(types.begin(), types.end(), function), stop; it != stop; ++it)
        exported.insert((*it)[1]);
    std::set<std::string> hostFunctions, helpers;
    for (const auto& f : runtime["host_functions"]) hostFunctions.insert(f["name"].get<std::string>());
    for (const auto& h : policyHelpersDescriptor()) helpers.insert(h["name"].get<std::string>());
    EXPECT_EQ(hostFunctions, exported);
    EXPECT_EQ(helpers, exported);

    // Every host function is defined in the runtime a program sees.
    std::string probe = "return typeof definePolicy === 'function'";
    for (const auto& name : exported) probe += " && typeof " + name + " === 'function'";
    auto policy = compilePolicy("scripted", json::object(), probe + " ? allow() : deny('missing');");
    ASSERT_TRUE(policy.policy);
    EXPECT_EQ(evaluatePolicy(*policy.policy, PolicyInput{}).decision, "allow");

    const json& limits = runtime["limits"];
    EXPECT_EQ(limits["engine"], "spidermonkey");
    // Compared with the constant and not with a number, so the descriptor must follow when the
    // budget changes.
    EXPECT_EQ(limits["time_budget_ms"], kScriptTimeBudgetMs);
}

}  // namespace
}  // namespace standin
