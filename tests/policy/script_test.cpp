/*
 * Checks how a policy script is turned into a program and how its syntax is judged without being
 * run. A source that contains one of the decide declarations is kept as it is with a call
 * appended; other sources become the body of a strict function behind a fixed prefix. The source
 * is trimmed and measured before the engine sees it, so blank and oversized scripts fail with a
 * service error, while syntax errors carry the engine's message and a line. Those lines count from
 * the top of the generated program, so the prefix length decides them.
 */
#include "policy/script.h"

#include <gtest/gtest.h>

#include <string>

#include "domain/error.h"
#include "policy/engine_loader.h"

namespace zelk::policy {
namespace {

// The build must define this macro as the engine plugin's path. Naming the plugin explicitly keeps
// the syntax tests independent of the default lookup beside the executable.
const std::filesystem::path kEngine = ZELK_POLICY_ENGINE_PATH;

Status check(std::string_view source) { return checkScriptSource(source, kEngine); }

// Gives null both for success and for a failure of another kind, so tests can tell engine errors
// from limit errors. The result is read while its Status is alive; a temporary Status lasts until
// the end of the full expression.
const ScriptError* scriptError(const Status& s) { return s.ok() ? nullptr : s.error().detail<ScriptError>(); }

TEST(ScriptSource, WrapsBodyInStrictFunctionWithFixedPrefix) {
    std::string program = scriptSource("return \"allow\";");
    std::string prefix = program.substr(0, program.find("return"));
    EXPECT_EQ(prefix.size(), 380u);
    EXPECT_TRUE(
        prefix.starts_with("(function(ctx, api, request) {\n\"use strict\";\nconst adapter_id = ctx.adapter_id;\n"));
    EXPECT_TRUE(prefix.ends_with("const request_origin = ctx.request_origin || {};\nconst tags = ctx.tags || [];\n"));
    EXPECT_TRUE(program.ends_with("return \"allow\";\n})(ctx, api, request);"));
}

TEST(ScriptSource, DecisionFunctionFormAppendsCall) {
    // The newline before the semicolon ends a trailing line comment in the source, which would
    // otherwise swallow the appended call.
    EXPECT_EQ(scriptSource("function decide() {}"), "function decide() {}\n;decide(ctx, api, request);");
}

TEST(ScriptSource, DecisionFunctionDetectionIsPlainText) {
    struct Case {
        const char* source;
        bool expected;
    };
    // The match is a case-sensitive substring search. A comment, a string literal or the longer
    // name `decider` therefore counts, while two spaces after `function` do not.
    const Case cases[] = {
        {"function decide(ctx) {}", true},
        {"const decide = () => 1", true},
        {"let decide = 1", true},
        {"var decide = 1", true},
        {"// function decide", true},
        {"function decider() {}", true},
        {"'var decide'", true},
        {"function Decide() {}", false},
        {"decide()", false},
        {"function  decide() {}", false},
        {"return 'allow'", false},
    };
    for (const auto& c : cases) EXPECT_EQ(looksLikeDecisionFunction(c.source), c.expected) << c.source;
}

TEST(CheckScriptSource, LimitsApplyToTrimmedSource) {
    // The ideographic space U+3000 is trimmed like ASCII blanks, which leaves nothing.
    auto empty = check(" \n\t\u3000 ");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message(), "zelk_policy_error: Scripted Policy Rule has no source. (empty_policy_script)");
    // A limit failure carries a ServiceError, not a ScriptError, and has no request ID.
    const auto* record = empty.error().detail<domain::ServiceError>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->reason, "empty_policy_script");
    EXPECT_TRUE(record->requestID.empty());

    // Exactly the limit passes even with surrounding blank lines; one byte more fails.
    std::string atLimit = "return 1;" + std::string(65536 - 9 - 1, ' ') + "1";
    // 9 bytes of `return 1;`, 65526 spaces and a final 1 make 65536. Ending in a character that is
    // not blank keeps the trim from removing the padding.
    ASSERT_EQ(atLimit.size(), 65536u);
    // The four newlines bring the raw text to 65540 bytes, yet it passes because the length is
    // taken after trimming.
    EXPECT_TRUE(check("\n\n" + atLimit + "\n\n").ok());

    auto tooLarge = check(atLimit + "1");
    ASSERT_FALSE(tooLarge.ok());
    EXPECT_EQ(tooLarge.error().message(),
              "zelk_policy_error: Scripted Policy Rule source is too large. (policy_script_source_too_large)");
}

TEST(CheckScriptSource, AcceptsValidScriptsInBothForms) {
    const char* sources[] = {
        "return \"allow\";",
        "if (method === 'GET') { return { decision: 'allow' }; }\nreturn { decision: 'deny' };",
        "function decide(ctx, api, request) { return 'allow'; }",
        // An undefined global is never resolved: nothing runs.
        "return undefinedHelper(ctx);",
        "class A { static #n = 1; static { A.x = 1; } has(o) { return #n in o; } }\nreturn A?.x ?? 0;",
        "const re = /(?<year>\\d{4})/du; return re.test('2024');",
        "async function* g() { for await (const x of []) yield x; } return 1n + 2n;",
        "function decide() {}\n//# sourceMappingURL=http://127.0.0.1:1/map.json",
    };
    for (auto s : sources) EXPECT_TRUE(check(s).ok()) << s << ": " << check(s).error().message();
}

TEST(CheckScriptSource, RejectsEarlyErrorsWithEngineMessageAndLine) {
    struct Case {
        const char* source;
        const char* messagePart;
        unsigned line;
    };
    const Case cases[] = {
        // Redeclaring a name the wrapper binds.
        {"const method = 1;", "redeclaration of const method", 12},
        {"let x;\nlet x;", "redeclaration of let x", 13},
        {"a: a: ;", "duplicate label", 12},
        {"1 = 2;", "invalid assignment", 12},
        {"x = /(/;", "SyntaxError", 12},
        // The wrapper is strict.
        {"with (ctx) {}", "strict mode", 12},
        {"var eval = 1;", "SyntaxError", 12},
        {"function f(a, a) {}", "SyntaxError", 12},
        {"return 01;", "SyntaxError", 12},
        // Global code cannot return.
        {"function decide() {}\nreturn 'allow';", "return not in function", 2},
        {"function decide() { let q; var q; }", "redeclaration", 1},
        {"break;", "SyntaxError", 12},
        {"({ a: 1 } = 1);", "SyntaxError", 12},
        {"function decide() {} class C { constructor() {} constructor() {} }", "SyntaxError", 1},
        {"function decide() {} function* g() { yield = 1; }", "SyntaxError", 1},
        {"function decide() {} async function h() { await: ; }", "SyntaxError", 1},
        {"function decide() {} new.target;", "SyntaxError", 1},
    };
    for (const auto& c : cases) {
        auto s = check(c.source);
        ASSERT_FALSE(s.ok()) << c.source;
        const ScriptError* e = scriptError(s);
        ASSERT_NE(e, nullptr) << c.source << ": " << s.error().message();
        EXPECT_NE(e->message.find(c.messagePart), std::string::npos) << c.source << ": " << e->message;
        EXPECT_EQ(e->line, c.line) << c.source << ": " << e->message;
        // The status message is the engine's message with the line appended, so the two must stay
        // in step.
        EXPECT_EQ(s.error().message(), e->message + " (line " + std::to_string(c.line) + ")");
    }
}

TEST(CheckScriptSource, FirstLineErrorLineDependsOnForm) {
    EXPECT_EQ(scriptError(check("return (;"))->line, 12u);
    EXPECT_EQ(scriptError(check("function decide() { ( }"))->line, 1u);
}

TEST(CheckScriptSource, HostileInputGivesCleanEngineErrors) {
    // 64000 brackets stay under the 65536-byte limit, so it is the engine that has to refuse the
    // nesting, not the size check.
    std::string deep = std::string(32000, '[') + std::string(32000, ']');
    const std::string sources[] = {
        "return \"\xff\xfe\";",
        std::string("return 1;\0 x", 12),
        deep,
        "return " + std::string(30000, '(') + "1" + std::string(30000, ')') + ";",
    };
    for (const auto& source : sources) {
        auto s = check(source);
        ASSERT_FALSE(s.ok());
        // The invalid bytes and the NUL must also reach the engine and come back as script errors.
        // The explicit length of 12 keeps the bytes after the NUL in that source.
        ASSERT_NE(scriptError(s), nullptr) << s.error().message();
        EXPECT_FALSE(scriptError(s)->message.empty());
    }
}

TEST(ScriptEngineLoader, ReportsMissingPluginAndRelativePath) {
    auto missing = loadScriptEngine("/nonexistent/libzelk-policy-engine.so");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().message().starts_with("load the spidermonkey engine \"/nonexistent/"));
    // The detail type lets callers tell a plugin that cannot be loaded from a script that is
    // wrong.
    EXPECT_NE(missing.error().detail<EngineUnavailable>(), nullptr);

    auto relative = loadScriptEngine("libzelk-policy-engine.so");
    ASSERT_FALSE(relative.ok());
    EXPECT_NE(relative.error().message().find("must be absolute"), std::string::npos);
}

TEST(ScriptEngineLoader, DefaultPathIsBesideTheExecutable) {
    EXPECT_EQ(defaultScriptEnginePath().filename(), kEngineLibraryName);
    EXPECT_TRUE(defaultScriptEnginePath().is_absolute());
}

}  // namespace
}  // namespace zelk::policy
