/*
 * Turns a rule's source text into a complete program and has the script engine compile it.
 * checkScriptSource trims the source, tests its size, wraps it through scriptSource and hands the
 * result to compileScript. A text search picks between two wrappers; scriptSource, runtimeProgram
 * and wrapperLines each repeat that search, so they agree when they are given the same trimmed
 * text.
 */
#include "policy/script.h"

#include <array>

#include "domain/error.h"
#include "policy/engine_loader.h"
#include "util/text.h"

namespace zelk::policy {

namespace {

// The function-body form: the source becomes the body of a strict function that binds
// the context's common fields, exactly as the production runtime wraps it.
constexpr std::string_view kFunctionBodyPrefix =
    "(function(ctx, api, request) {\n"
    "\"use strict\";\n"
    "const adapter_id = ctx.adapter_id;\n"
    "const method = ctx.method;\n"
    "const route_mode = ctx.route_mode;\n"
    "const resource = ctx.resource || {};\n"
    "const action = ctx.action;\n"
    "const client_instance = ctx.client_instance || {};\n"
    "const api_instance = ctx.api_instance || {};\n"
    "const request_origin = ctx.request_origin || {};\n"
    "const tags = ctx.tags || [];\n";
// Pins the wrapper's length, so an edit that changes it fails the build. The text holds 11
// newlines, and wrapperLines must change together with that number.
static_assert(kFunctionBodyPrefix.size() == 380);

// The leading newline ends a // comment on the source's last line, which would otherwise swallow
// the closing brace.
constexpr std::string_view kFunctionBodySuffix = "\n})(ctx, api, request);";
// The semicolon ends a last statement that was left without one, so the call is not read as part
// of it.
constexpr std::string_view kDecisionFunctionSuffix = "\n;decide(ctx, api, request);";
constexpr std::string_view kFunctionBodyEntrySuffix = "\n})";
constexpr std::string_view kDecisionFunctionEntrySuffix = "\n;decide";

constexpr std::string_view kPolicyErrorCode = "zelk_policy_error";

Error policyError(std::string_view message, std::string_view reason) {
    return domain::newServiceError(kPolicyErrorCode, message, reason).toError();
}

}  // namespace

bool looksLikeDecisionFunction(std::string_view source) {
    constexpr std::array<std::string_view, 4> kMarkers = {"function decide", "const decide", "let decide",
                                                          "var decide"};
    for (auto marker : kMarkers) {
        if (source.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

std::string scriptSource(std::string_view trimmedSource) {
    if (looksLikeDecisionFunction(trimmedSource)) {
        return std::string(trimmedSource) + std::string(kDecisionFunctionSuffix);
    }
    return std::string(kFunctionBodyPrefix) + std::string(trimmedSource) + std::string(kFunctionBodySuffix);
}

std::string runtimeProgram(std::string_view trimmedSource) {
    if (looksLikeDecisionFunction(trimmedSource)) {
        return std::string(trimmedSource) + std::string(kDecisionFunctionEntrySuffix);
    }
    return std::string(kFunctionBodyPrefix) + std::string(trimmedSource) + std::string(kFunctionBodyEntrySuffix);
}

unsigned wrapperLines(std::string_view trimmedSource) { return looksLikeDecisionFunction(trimmedSource) ? 0 : 11; }

Status compileScript(std::string_view program, const std::filesystem::path& enginePath) {
    auto engine = loadScriptEngine(enginePath);
    if (!engine) return engine.error();
    return (*engine)->compile(program);
}

Status checkScriptSource(std::string_view source, const std::filesystem::path& enginePath) {
    std::string trimmed = text::trim(source);
    if (trimmed.size() < kMinScriptSourceBytes) {
        return policyError("Scripted Policy Rule has no source.", "empty_policy_script");
    }
    // Counts the trimmed bytes without the wrapper: 65536 passes, 65537 fails.
    if (trimmed.size() > kMaxScriptSourceBytes) {
        return policyError("Scripted Policy Rule source is too large.", "policy_script_source_too_large");
    }
    return compileScript(scriptSource(trimmed), enginePath);
}

}  // namespace zelk::policy
