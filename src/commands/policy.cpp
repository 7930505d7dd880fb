/*
 * Builds the policy command group, whose check subcommand compiles a local script source and
 * reports what that did and did not establish. runCheck takes the path from the flag or the
 * argument, reads the file, hands the bytes to the script checker, and on success prints the
 * document made by checkResult. The first step that fails ends the command with its error, so the
 * document is printed only for a source that passed.
 */
#include "commands/policy.h"

// The low-level digest functions skip OpenSSL's provider set-up, which would cost about a
// millisecond: a noticeable share of a check that otherwise only starts the script engine.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>


#include "cli/suggestions.h"
#include "out/json.h"
#include "out/write.h"
#include "policy/engine_loader.h"
#include "policy/script.h"
#include "util/read_file.h"
#include "util/text.h"

namespace zelk::commands {

namespace {

constexpr const char* kPolicyLong =
    "Manage one-control Policies through portable projects, Working Drafts, tests, publication, lifecycle, and "
    "attachments.";

constexpr const char* kCheckLong =
    "Check one JavaScript Scripted Policy source file with the same source limits, wrapper, parser options and\n"
    "spidermonkey compiler as the production Scripted Policy runtime. A passing check proves that the source\n"
    "compiles; it does not prove that the Policy makes the right decisions.\n"
    "\n"
    "This command performs no network request and does not execute the script.";

struct CheckOptions {
    std::string source;
};

std::string sha256Hex(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_CTX sha;
    SHA256_Init(&sha);
    SHA256_Update(&sha, data.data(), data.size());
    SHA256_Final(digest, &sha);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        // High four bits first, then the low four, each as one lowercase digit: byte 0xa7 gives
        // a7, and the 32 bytes of the digest give 64 characters.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

// What the check proved and what it did not.
out::Json checkResult(const std::string& source, const std::string& bytes) {
    const std::string engine(policy::kEngineName);
    // The member valid is a constant because runCheck calls this only after checkScriptSource has
    // succeeded; an earlier call would report an unchecked source as valid.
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
        {"source_sha256", sha256Hex(bytes)},
    };
}

Status runCheck(Context& ctx, const CheckOptions& opts, const cli::Args& args) {
    auto source = stringFromFlagOrArg("source", opts.source, args, 0);
    if (!source) return source.error();
    auto bytes = util::readWholeFile(ctx.workingDir, *source);
    if (!bytes) return bytes.error().wrap("read policy source");
    if (auto s = policy::checkScriptSource(*bytes, policy::defaultScriptEnginePath()); !s) {
        // A missing or broken engine is an installation problem, not one of the source.
        if (s.error().detail<policy::EngineUnavailable>()) return s.error();
        return s.error().wrap("policy source is invalid");
    }
    return out::writeJSON(ctx, checkResult(*source, *bytes));
}

std::unique_ptr<cli::Command> newPolicyCheckCommand() {
    // The flag keeps a raw pointer into these options and the run closure shares ownership of
    // them, so the storage lasts as long as the closure does.
    auto opts = std::make_shared<CheckOptions>();
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "check [source.js]";
    cmd->shortText = "Check Scripted Policy source with the production compiler";
    cmd->longText = kCheckLong;
    cmd->example = "  zelk policy check policy.js\n  zelk policy check --source dist/policy.js --output json";
    // One argument may stand beside --source; the flag then wins without an error.
    cmd->args = cli::maximumNArgs(1);
    cmd->flags().addString(&opts->source, "source", 0, "", "JavaScript policy source file");
    cmd->run = [opts](Context& ctx, cli::Command&, const cli::Args& args) { return runCheck(ctx, *opts, args); };
    return cmd;
}

}  // namespace

Result<std::string> stringFromFlagOrArg(std::string_view name, std::string_view flagValue, const cli::Args& args,
                                        size_t index) {
    // A blank flag counts as not given: with the flag "  " and the argument " a.js " the result is
    // a.js.
    std::string value = text::trim(flagValue);
    if (value.empty() && index < args.size()) value = text::trim(args[index]);
    // Blank or missing input on both sides ends here, so callers never receive an empty string as
    // a value.
    if (value.empty()) return Error(std::string(name) + " is required");
    return value;
}

std::unique_ptr<cli::Command> newPolicyCommand() {
    auto group = std::make_unique<cli::Command>();
    group->use = "policy";
    group->shortText = "Manage reusable Policies";
    group->longText = kPolicyLong;
    cli::commandGroup(*group);
    group->add(newPolicyCheckCommand());
    return group;
}

}  // namespace zelk::commands
