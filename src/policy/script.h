// The local half of the Scripted Policy runtime contract: the source limits, the wrapper
// that turns a Policy source into a complete program, and the engine's parse and compile
// step with the production options. Nothing here runs a script.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zelk::policy {

inline constexpr size_t kMinScriptSourceBytes = 1;
inline constexpr size_t kMaxScriptSourceBytes = 65536;

// The trimmed source's limits, the wrapper and the compile step; the first failure.
// The engine plugin at `enginePath` is loaded only when the limits pass.
Status checkScriptSource(std::string_view source, const std::filesystem::path& enginePath);

// Whether the source defines a top-level decision function. A plain text search: a
// mention in a comment or string counts, and so does a longer name such as decider.
bool looksLikeDecisionFunction(std::string_view source);

// The complete program for a trimmed source.
std::string scriptSource(std::string_view trimmedSource);

// The program that the Policy runtime loads for a trimmed source: the same wrapper, but its
// completion value is the entry (the wrapped function, or `decide`) that the runtime then calls
// with (ctx, api, request) for every request. Lines count as in scriptSource.
std::string runtimeProgram(std::string_view trimmedSource);

// How many lines the wrapper puts before the source's first line.
unsigned wrapperLines(std::string_view trimmedSource);

// Parses and compiles the program as a classic, non-strict script under an empty source
// name; the error is the engine's own.
Status compileScript(std::string_view program, const std::filesystem::path& enginePath);

}  // namespace zelk::policy
