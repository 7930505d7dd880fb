/*
 * Checks whether a Scripted Policy source file compiles, without running it or contacting the
 * service. The path comes from a flag or the single optional argument, the file is read relative
 * to the command's working directory, and its bytes go to the script engine. Success produces a
 * fixed JSON report that adds the engine name, the path, the size and a SHA-256 of the bytes
 * checked. Failures are split into engine problems and source problems.
 */
#include "commands/policy/families.h"

#include "json/json.h"
#include "output/write.h"
#include "policy/engine_loader.h"
#include "policy/script.h"
#include "util/files.h"
#include "util/sha256.h"
#include "util/text.h"

namespace zelk::commands {

namespace {

constexpr const char* kCheckLong =
    "Check one JavaScript Scripted Policy source file with the same source limits, wrapper, parser options and\n"
    "spidermonkey compiler as the production Scripted Policy runtime. A passing check proves that the source\n"
    "compiles; it does not prove that the Policy makes the right decisions.\n"
    "\n"
    "This command performs no network request and does not execute the script.";

struct CheckOptions {
    std::string source;
};

// What the check proved and what it did not.
Json checkResult(const std::string& source, const std::string& bytes) {
    // The name is used twice, in `engine` and as the prefix of the compile check, so the two
    // entries cannot disagree.
    const std::string engine(policy::kEngineName);
    return {
        {"valid", true},
        {"validation_level", "compile"},
        {"executed", false},
        {"usable", "not_proven"},
        {"checks", {"source_present", "source_size", "production_wrapper", engine + "_compile"}},
        {"not_checked",
         {"host_api_calls", "runtime_timeout", "decision_schema", "request_mutation", "adapter_validation",
          "fixture_expectations"}},
        {"engine", engine},
        {"contract_version", "v1"},
        {"source", source},
        {"source_bytes", static_cast<double>(bytes.size())},
        {"source_sha256", util::sha256Hex(bytes)},
    };
}

// The size and hash in the report are taken from the same buffer that was compiled, so they
// describe what was checked even if the file changes meanwhile.
Status runCheck(Context& ctx, const CheckOptions& opts, const cli::Args& args) {
    auto source = stringFromFlagOrArg("source", opts.source, args, 0);
    if (!source) return source.error();
    auto bytes = util::readWholeFile(ctx.workingDir, *source);
    if (!bytes) return bytes.error().wrap("read policy source");
    // An engine failure is returned without the "policy source is invalid" prefix, which would
    // send the user to edit a file that was never judged.
    if (auto s = policy::checkScriptSource(*bytes, policy::defaultScriptEnginePath()); !s) {
        // A missing or broken engine is an installation problem, not one of the source.
        if (s.error().detail<policy::EngineUnavailable>()) return s.error();
        return s.error().wrap("policy source is invalid");
    }
    return output::writeJSON(ctx, checkResult(*source, *bytes));
}

}  // namespace

std::unique_ptr<cli::Command> newPolicyCheckCommand() {
    auto cmd = cli::newCommand("check [source.js]", "Check Scripted Policy source with the production compiler",
                               cli::maximumNArgs(1));
    auto& opts = cli::bindOptions(*cmd, runCheck);
    cmd->longText = kCheckLong;
    cmd->example = "  zelk policy check policy.js\n  zelk policy check --source dist/policy.js --output json";
    cmd->flags().addString(&opts.source, "source", 0, "", "JavaScript policy source file");
    return cmd;
}

}  // namespace zelk::commands
