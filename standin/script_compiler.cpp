/*
 * Turns TypeScript source into a JavaScript program by running an external builder in a temporary
 * directory and reading back its JSON answer and its output file. compileTypeScript bounds the
 * source, writes policy.ts, runs the builder, checks the answer and reads out/policy.js only when
 * the answer reports success. A builder that cannot do its work ends in an ApiError, while
 * mistakes in the source come back as diagnostics with compiled false. The line map collected
 * there is what authoredLine later uses to turn a program line into a source line.
 */
#include "script_compiler.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "service.h"
#include "util/files.h"
#include "util/process.h"

namespace standin {

namespace {

// The service refuses larger sources; the builder enforces the same bound on its program.
constexpr size_t kMaxSourceBytes = 65536;
constexpr size_t kMaxProgramBytes = 2 * kMaxSourceBytes;
// Type checking one entry takes a second or two; a builder that takes far longer is stuck.
constexpr auto kBuilderTimeLimit = std::chrono::seconds(60);
constexpr size_t kMaxBuilderOutput = 1 << 20;

ApiError toolchainMissing(const std::string& what) {
    return ApiError(503, "zelk_unavailable", "policy_toolchain_missing",
                    "Scripted Policies compile with the Policy builder zelk-policy of @zelk/policy-sdk, run by "
                    "Node.js with its typescript package, and it cannot run here: " +
                        what +
                        ". Install the zelk-policy package (or, in a source tree, Node.js and the SDK's "
                        "dependencies: npm ci in sdk/policy), or start zelk-standin with --policy-builder naming the "
                        "builder.");
}

// The first line of a program's complaint, for a message.
std::string firstLine(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Lines of nothing but blanks are skipped, and the line found is cut to 300 bytes to keep
        // the error message short.
        if (line.find_first_not_of(" \t\r") != std::string::npos) return line.substr(0, 300);
    }
    return "it printed nothing";
}

// A private directory for one compile, removed with everything in it when the compile ends.
zelk::util::TempDirectory compileDirectory() {
    auto dir = zelk::util::makeTempDirectory(std::filesystem::temp_directory_path(), "zelk-standin-compile-");
    if (!dir) throw ApiError(500, "zelk_internal", "compile_failed", "The compile directory could not be created.");
    return std::move(*dir);
}

}  // namespace

TypeScriptBuild compileTypeScript(const std::string& builder, const std::string& source) {
    if (source.size() > kMaxSourceBytes)
        throw ApiError(422, "zelk_policy_invalid", "source_too_large",
                       "definition.source is larger than " + std::to_string(kMaxSourceBytes) + " bytes.");
    // Lives to the end of the function, because out/policy.js is read from it last; a throw on the
    // way removes it too.
    const auto dir = compileDirectory();
    {
        // The enclosing block closes the stream, so the text is flushed to disk before the builder
        // opens the file.
        std::ofstream entry(dir.path() / "policy.ts", std::ios::binary);
        entry << source;
        if (!entry) throw ApiError(500, "zelk_internal", "compile_failed", "The source could not be written.");
    }
    auto run = zelk::process::runCaptured({builder, "compile", "policy.ts", "--outdir", "out"}, dir.path().string(),
                                          kBuilderTimeLimit, kMaxBuilderOutput);
    if (!run) throw toolchainMissing(run.error().message());
    // Tested before the output is parsed, so that an answer cut short is reported as a timeout and
    // not as a missing toolchain.
    if (run->timedOut)
        throw ApiError(503, "zelk_unavailable", "policy_toolchain_timeout",
                       "The Policy builder did not finish within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kBuilderTimeLimit).count()) +
                           " seconds.");
    const json answer = json::parse(run->out, nullptr, false);
    // Status 1 with {"compiled": false, "diagnostics": [...]} is a regular answer about the
    // source. Unparsable output became a discarded value above, which is_object() rejects before
    // the later tests look inside it.
    if ((run->exitCode != 0 && run->exitCode != 1) || !answer.is_object() || !answer.contains("compiled") ||
        !answer["compiled"].is_boolean() || !answer.value("diagnostics", json()).is_array())
        throw toolchainMissing(builder + " exited with status " + std::to_string(run->exitCode) + " (" +
                               firstLine(run->err) + ")");

    TypeScriptBuild out;
    out.compiled = answer["compiled"].get<bool>();
    out.diagnostics = answer["diagnostics"];
    out.typescriptVersion = answer.value("typescript_version", "");
    if (!out.compiled) return out;
    // An entry that is not an unsigned number becomes 0 instead of being dropped, since a dropped
    // one would shift the lines after it: [0, 3, null] gives 0, 3, 0.
    for (const auto& line : answer.value("line_map", json::array()))
        out.lineMap.push_back(line.is_number_unsigned() ? line.get<unsigned>() : 0);
    std::ifstream program(dir.path() / "out" / "policy.js", std::ios::binary);
    std::ostringstream text;
    text << program.rdbuf();
    out.javascript = text.str();
    if (!program || out.javascript.empty() || out.javascript.size() > kMaxProgramBytes)
        throw toolchainMissing("the builder reported a program but wrote no usable out/policy.js");
    return out;
}

unsigned authoredLine(const std::vector<unsigned>& lineMap, unsigned programLine) {
    if (programLine == 0 || programLine > lineMap.size()) return 0;
    return lineMap[programLine - 1];
}

}  // namespace standin
