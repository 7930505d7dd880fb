// `zelk policy build` runs the Policy builder on a TypeScript entry; `zelk policy publish` takes
// a local Policy project to the service in two runs: prepare (save, compile, review) and confirm
// (check that nothing moved, then publish).

#include <filesystem>

#include "commands/policy/families.h"
#include "commands/shared/id_completion.h"
#include "commands/shared/ids.h"
#include "commands/shared/path_segment.h"
#include "json/members.h"
#include "output/write.h"
#include "policyproject/project.h"
#include "util/files.h"
#include "util/path.h"
#include "util/process.h"
#include "util/text.h"

namespace zelk::commands {

namespace {

// Both the default of --builder and the one name for which runPolicyBuilder tries the script
// fallback, so the two uses must stay the same constant.
constexpr const char* kDefaultBuilder = "zelk-policy";
// Relative to the working directory. It is passed to node in this form, which works because the
// child process is started in that same directory.
constexpr const char* kBuilderScript = "sdk/policy/scripts/cli.mjs";

// The executable for `name`: a name with a slash is a path (relative to the working directory),
// any other is searched on the PATH of the command's environment. Empty and relative PATH
// entries are skipped, so a builder is never picked up from whatever directory zelk runs in.
Result<std::string> lookPath(const Context& ctx, const std::string& name) {
    // Once a name has a slash the PATH is not consulted: "./b" that is missing or not executable
    // fails here instead of falling through to the search.
    if (name.find('/') != std::string::npos) {
        const std::string full = util::resolve(ctx.workingDir, name).string();
        if (util::isExecutableFile(full)) return full;
        return Error("exec: " + text::quote(name) + ": not an executable file");
    }
    if (!name.empty()) {
        for (const auto& dir : text::split(ctx.env("PATH"), ':')) {
            // With PATH ":bin:/usr/bin" the first two entries are passed over and only /usr/bin is
            // tried.
            if (dir.empty() || dir[0] != '/') continue;
            const std::string candidate = path::join(dir, name);
            if (util::isExecutableFile(candidate)) return candidate;
        }
    }
    return Error("exec: " + text::quote(name) + ": executable file not found in $PATH");
}

}  // namespace

// Nothing can be escaped inside POSIX single quotes, so each quote in the text closes the quoted
// part, adds a double-quoted ' and opens a new part. Empty text gives '', which the shell still
// sees as one argument.
std::string shellQuoteArg(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\"'\"'";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Finds the program with lookPath, builds the argument list and waits for the child to end. Both a
// child that cannot be run and one that ends unsuccessfully come back as errors with the same
// "build Policy artifact" prefix.
Status runPolicyBuilder(const Context& ctx, const std::string& entry, const std::string& outdir,
                        const std::string& builder, const std::string& format, std::ostream* out) {
    std::vector<std::string> argv;
    auto program = lookPath(ctx, builder);
    // The fallback runs the script through node, and only when the default name was not found and
    // the script exists under the working directory. A builder named explicitly is never replaced.
    // If node is missing too, `program` now holds node's lookup error, and the check below reports
    // that as the cause.
    if (!program && builder == kDefaultBuilder &&
        std::filesystem::is_regular_file(util::resolve(ctx.workingDir, kBuilderScript))) {
        program = lookPath(ctx, "node");
        if (program) argv = {*program, kBuilderScript};
    } else if (program) {
        argv = {*program};
    }
    if (!program) {
        return program.error().wrap("find Policy builder " + text::quote(builder) +
                                    ": install @zelk/policy-sdk or use --builder");
    }
    std::error_code ec;
    // On Linux this link names the running executable, so the builder is given this very zelk and
    // not whichever one the PATH would find first.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error("resolve zelk executable: " + ec.message());
    // Each value is its own argument, so no shell quoting is needed here. With the fallback the
    // list starts with the path of node, then the script, then "build" and the entry.
    argv.insert(argv.end(), {"build", entry, "--outdir", outdir, "--zelk", self.string(), "--format", format});
    // Our own buffered output comes first.
    if (ctx.out != nullptr) ctx.out->flush();
    if (ctx.err != nullptr) ctx.err->flush();
    // Running in ctx.workingDir makes a relative entry, outdir or script path resolve where the
    // user gave it. A null `out` turns on discardOutput.
    auto end = process::runAndWait(argv, {.dir = ctx.workingDir, .out = out, .discardOutput = out == nullptr});
    if (!end) return end.error().wrap("build Policy artifact");
    if (!end->success()) return Error("build Policy artifact: " + end->text());
    return {};
}

namespace {

struct BuildOptions {
    std::string source;
    std::string project;
    std::string outdir;
    std::string builder;
    // Tells a flag that was passed from one left at its default, which the value of `outdir` alone
    // cannot show.
    cli::FlagsGiven given;
};

// Takes the entry either from a project manifest or from --source or the argument, then hands over
// to runPolicyBuilder. The conflict between the two forms is reported before the project is
// loaded.
Status runBuild(Context& ctx, const BuildOptions& opts, const cli::Args& args) {
    std::string entry;
    std::string outdir = opts.outdir;
    if (!text::trim(opts.project).empty()) {
        if (!text::trim(opts.source).empty() || !args.empty()) {
            return Error("project and source entry are mutually exclusive");
        }
        auto project = policyproject::load(opts.project, ctx.workingDir);
        if (!project) return project.error();
        if (project->config.type != "scripted") return Error("policy build requires a Scripted Policy project");
        entry = project->entryPath();
        // A project's output goes to `dist` under its own root unless --outdir was passed. Testing
        // `given` matters because `outdir` already holds "dist-policy" when the flag is absent.
        if (!opts.given.has("outdir")) outdir = path::join(project->root, "dist");
    } else {
        auto source = stringFromFlagOrArg("source", opts.source, args, 0);
        if (!source) return source.error();
        entry = *source;
    }
    const std::string format = output::cliOutputJSON(ctx) ? "json" : "human";
    return runPolicyBuilder(ctx, entry, outdir, opts.builder, format, ctx.out);
}

struct PublishOptions {
    std::string team;
    std::string policy;
    std::string project;
    int64_t expectedDraftRevision = 0;
    int64_t expectedPolicyRevision = 0;
    bool confirm = false;
    // Zero is both the default and a valid value of expectedPolicyRevision, so the confirm check
    // needs this to know whether the flag was passed.
    cli::FlagsGiven given;
};

// The first run: saves the draft, compiles it, prints the review and then the exact confirm
// command. Each step returns on failure, so the command is printed only after a review that
// succeeded.
Status prepareProject(Context& ctx, const PublishOptions& opts, const controlplane::CLIHTTPClient& client,
                      const std::string& id, const Json& content) {
    const std::string path = policyPath(id);
    auto policy = client.get(path);
    if (!policy) return policy.error().wrap("load current Policy before project preparation");
    // Read before the draft is saved and then used for both the review and the printed command, so
    // the confirm run is held to the Published Revision seen here.
    auto published = publishedRevision(*policy, "published Policy revision");
    if (!published) return published.error();

    // Sends the draft revision the caller expects, then relies on the one in the answer. If 0 is
    // sent and 1 comes back, the compile, the review and the printed command all use 1.
    auto saved = client.doJSON("PUT", path + "/draft",
                               Json{{"expected_draft_revision", opts.expectedDraftRevision}, {"content", content}});
    if (!saved) return saved.error();
    auto savedRevision = jsonInt64AtLeast(findMember(*saved, "draft_revision"), "saved Working Draft revision", 1);
    if (!savedRevision) return savedRevision.error();

    auto compiled = client.post(path + "/draft/compile", Json{{"expected_draft_revision", *savedRevision}});
    if (!compiled) return compiled.error().wrap("prepare project publication at compile stage");

    auto review = preparePolicyDraftReview(client, id, *savedRevision, *published);
    if (!review) return review.error();
    (*review)["project"] = opts.project;
    if (auto st = writePolicyPublicationReview(ctx, *review); !st) return st;
    // The project path is quoted because the line is meant to be pasted into a shell: ./my guard
    // becomes './my guard' and stays one argument.
    return output::writeNextCommands(ctx, {"zelk policy publish " + id + " --project " + shellQuoteArg(opts.project) +
                                           " --expected-draft-revision " + std::to_string(*savedRevision) +
                                           " --expected-policy-revision " + std::to_string(*published) + " --confirm"});
}

// The second run: publishes only if the stored draft still has the reviewed revision and the local
// project still encodes to the same content. Nothing is saved here, so a local edit made after the
// review has to go through the prepare run again.
Status confirmProject(Context& ctx, const PublishOptions& opts, const controlplane::CLIHTTPClient& client,
                      const std::string& id, const Json& content, size_t fixtureCount) {
    auto draft = client.get(policyPath(id) + "/draft");
    if (!draft) return draft.error().wrap("load reviewed Working Draft");
    auto revision = jsonInt64AtLeast(findMember(*draft, "draft_revision"), "reviewed Working Draft revision", 1);
    if (!revision) return revision.error();
    if (*revision != opts.expectedDraftRevision) {
        return Error("reviewed Working Draft changed; run project publication review again");
    }
    const Json* reviewed = findMember(*draft, "content");
    // The revision shows that the stored draft did not move; this shows that the local files did
    // not. Comparing canonical forms keeps a different key order, or 1 against 1.0, from counting
    // as a change.
    if (!reviewed || !sameCanonicalJSON(*reviewed, content)) {
        return Error(
            "local Policy project differs from the reviewed Working Draft; run project publication review again");
    }
    // The review is rebuilt, not printed, to obtain the candidate's content hash, which ties the
    // publish call to that candidate as well as to the two revisions.
    auto review = preparePolicyDraftReview(client, id, opts.expectedDraftRevision, opts.expectedPolicyRevision);
    if (!review) return review.error();
    std::string contentHash;
    if (const Json* candidate = findMember(*review, "candidate")) {
        if (const Json* hash = findMember(*candidate, "content_hash")) contentHash = output::humanValue(*hash);
    }
    auto result =
        publishPolicyDraftCandidate(client, id, opts.expectedDraftRevision, opts.expectedPolicyRevision, contentHash);
    if (!result) return result.error();
    // A count in the service's answer wins; the number of local project cases only fills the gap.
    if (result->is_object() && !result->contains("test_case_count")) (*result)["test_case_count"] = fixtureCount;
    return output::writeJSON(ctx, *result);
}

// Loads the project and checks the flags before a client is created, so mistakes in either are
// reported without a request. --policy takes precedence over the argument.
Status runPublish(Context& ctx, const PublishOptions& opts, const cli::Args& args) {
    auto project = policyproject::load(opts.project, ctx.workingDir);
    if (!project) return project.error();
    std::string id = text::trim(opts.policy);
    if (id.empty() && !args.empty()) id = text::trim(args[0]);

    if (opts.confirm) {
        if (id.empty())
            return Error("confirmed project publication requires the Policy id returned by the review step");
        if (opts.expectedDraftRevision < 1)
            return Error("confirmed project publication requires expected-draft-revision");
        // A draft revision below 1 is refused by value alone, but a Published Revision of 0 is
        // valid. Passing --expected-policy-revision 0 is accepted, while leaving the flag out
        // fails although the field holds 0 as well.
        if (!opts.given.has("expected-policy-revision") || opts.expectedPolicyRevision < 0) {
            return Error("confirmed project publication requires expected-policy-revision");
        }
    }
    // The id becomes one path segment: "." or ".." would name another resource.
    if (!id.empty()) {
        if (auto st = checkPathSegmentID("policy", id); !st) return st;
    }
    auto client = controlplane::newCLIHTTPClientForTeamAuth(ctx, opts.team, true);
    if (!client) return client.error();

    // Only a prepare run without an id creates a Policy, and it starts inactive. The new id ends
    // up in the printed command, so the confirm run acts on the same Policy.
    if (!opts.confirm && id.empty()) {
        const Json body{{"name", project->metadata.name},
                        {"description", project->metadata.description},
                        {"type", project->config.type},
                        {"adapter_scope", project->config.adapterScope},
                        {"status", "inactive"}};
        auto created = client->post("/api/policies", body);
        if (!created) return created.error();
        const Json* newID = findMember(*created, "id");
        if (!newID || !newID->is_string() || text::trim(newID->get<std::string>()).empty()) {
            return Error("created Policy response is missing id");
        }
        id = newID->get<std::string>();
        // An id from the service goes into the same request paths as one typed by the user, so it
        // passes the same check.
        if (auto st = checkPathSegmentID("policy", id); !st) return st;
    }

    // Both runs take their content through this round trip over JSON text, so the confirm run
    // compares values built the same way as those the prepare run saved.
    auto content = parseJSON(encodeJSON(project->draftContent(), false));
    if (!content) return content.error().wrap("encode Working Draft content");
    const size_t fixtureCount = project->cases.size();
    if (opts.confirm) return confirmProject(ctx, opts, *client, id, *content, fixtureCount);
    return prepareProject(ctx, opts, *client, id, *content);
}

constexpr const char* kPublishLong =
    "Load a Policy project manifest, inline its project-relative TypeScript sources, and save the same Working\n"
    "Draft that the web Policy editor uses. The Draft is compiled with the authoritative server toolchain and\n"
    "a publication review is shown without changing traffic. Run the returned exact command with --confirm to\n"
    "publish the reviewed candidate. Compiled JavaScript is never uploaded as authored source.";

constexpr const char* kPublishExample =
    "  zelk policy publish --project ./guard\n"
    "  zelk policy publish pol_0123456789abcdef --project ./guard --expected-draft-revision 1 "
    "--expected-policy-revision 0 --confirm";

}  // namespace

std::unique_ptr<cli::Command> newPolicyBuildCommand() {
    auto cmd =
        cli::newCommand("build [entry.ts]", "Build a typed immutable Scripted Policy artifact", cli::maximumNArgs(1));
    // `opts` has to stay a reference: the flags below receive the addresses of its fields, and a
    // local copy would end with this function.
    auto& opts = cli::bindOptions(*cmd, runBuild);
    cmd->example = "  zelk policy build src/policy.ts\n  zelk policy build --project ./guard --output json";
    auto& f = cmd->flags();
    f.addString(&opts.source, "source", 0, "", "TypeScript Policy entry file");
    f.addString(&opts.project, "project", 0, "", "Policy project directory or zelk-policy.json manifest");
    f.addString(&opts.outdir, "outdir", 0, "dist-policy", "artifact output directory");
    f.addString(&opts.builder, "builder", 0, kDefaultBuilder, "Policy builder executable");
    return cmd;
}

std::unique_ptr<cli::Command> newPolicyPublishCommand() {
    auto [cmd, opts] =
        newCommandForTeam("publish [policy_id]", "Prepare or confirm publication of a local Policy project",
                          cli::maximumNArgs(1), runPublish);
    completeIDArguments(*cmd, {IDList::Policies});
    cmd->longText = kPublishLong;
    cmd->example = kPublishExample;
    auto& f = cmd->flags();
    f.addString(&opts.policy, "policy", 0, "", "policy id");
    // The default "." makes a plain `zelk policy publish` load the project in the working
    // directory.
    f.addString(&opts.project, "project", 0, ".", "Policy project directory or zelk-policy.json manifest");
    f.addInt64(&opts.expectedDraftRevision, "expected-draft-revision", 0, 0,
               "expected Working Draft revision; use 0 when no draft exists");
    f.addInt64(&opts.expectedPolicyRevision, "expected-policy-revision", 0, 0,
               "current Published Revision returned by review");
    f.addBool(&opts.confirm, "confirm", 0, false, "publish the exact project candidate returned by review");
    // `cmd` is a structured binding, which a return statement does not move implicitly, and a
    // unique_ptr cannot be copied, so the explicit move is required.
    return std::move(cmd);
}

}  // namespace zelk::commands
