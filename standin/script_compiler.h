// Scripted Policies are authored in TypeScript and compiled by the project's own Policy builder
// (`zelk-policy compile`, from sdk/policy), run as a separate program at draft compile time and
// never per request. The engine then runs the JavaScript program the builder wrote.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

struct TypeScriptBuild {
    bool compiled = false;
    std::string javascript;         // the program, when compiled
    nlohmann::json diagnostics;     // [{source, line, column, message, ...}], lines of the TypeScript source
    std::vector<unsigned> lineMap;  // program line (index + 1) -> TypeScript line, 0 for the builder's own
    std::string typescriptVersion;
};

// Compiles the TypeScript source with the builder (a program path, or a name looked up on the
// search path). A builder that is missing, cannot run or answers nonsense is an ApiError 503
// naming what is missing; compile errors of the source are diagnostics, not errors.
TypeScriptBuild compileTypeScript(const std::string& builder, const std::string& source);

// The line of the TypeScript source for a line of the built program (0 when none).
unsigned authoredLine(const std::vector<unsigned>& lineMap, unsigned programLine);

}  // namespace standin
