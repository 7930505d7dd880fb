// `zelk policy test` and `zelk policy draft test`: one synthetic request (a Fixture) evaluated on
// the service against a Published Revision, a local source, a local project or a Working
// Draft, and the result printed with an optional curl-like trace of the request.
#include <stdlib.h>

#include <filesystem>
#include <map>

#include "commands/policy/families.h"
#include "commands/shared/id_completion.h"
#include "commands/shared/ids.h"
#include "commands/shared/input.h"
#include "controlplane/routines.h"
#include "json/members.h"
#include "output/document.h"
#include "output/style.h"
#include "output/write.h"
#include "policyproject/project.h"
#include "policyproject/yaml_value.h"
#include "util/files.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {

namespace {

// Turns an absent member into empty text, so the trace writers can chain it onto findMember()
// without a null check; a field the service left out simply prints as a blank.
std::string human(const Json* value) { return value ? output::humanValue(*value) : std::string(); }

// The extension of the last path element, from its last ".".
std::string extension(std::string_view file) {
    // The directory part is cut off first, so a dot in a directory name is not mistaken for an
    // extension: "fixtures.d/read" gives "", while "fixtures.d/read.yaml" gives ".yaml". The dot
    // is part of the result.
    const auto slash = file.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? file : file.substr(slash + 1);
    const auto dot = base.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(base.substr(dot));
}

// ---- the request trace ----

// Field values of a header or query object: a string is one value, a list yields each item.
std::map<std::string, std::vector<std::string>> stringValuesFromHumanJSON(const Json* value) {
    // A missing or non-object value gives an empty map. Strings are taken as they are and list
    // items go through humanValue(); a member of any other kind, such as a bare number, adds no
    // entry. The std::map sorts by name, so the trace lists fields in that order and not in the
    // order of the JSON.
    std::map<std::string, std::vector<std::string>> fields;
    if (!value || !value->is_object()) return fields;
    for (auto it = value->begin(); it != value->end(); ++it) {
        if (it->is_string()) {
            fields[it.key()].push_back(it->get<std::string>());
        } else if (it->is_array()) {
            auto& values = fields[it.key()];
            for (const auto& item : *it) values.push_back(output::humanValue(item));
        }
    }
    return fields;
}

void writeCurlLikeFields(std::ostream& w, std::string_view marker,
                         const std::map<std::string, std::vector<std::string>>& fields) {
    for (const auto& [name, values] : fields) {
        // A field with several values takes one line per value, each repeating the name; a field
        // with an empty list prints nothing.
        for (const auto& value : values) w << marker << " " << name << ": " << value << "\n";
    }
}

// A string body is shown as its raw text, without JSON quotes or escapes, and other values are
// encoded as JSON. The text is split afterwards so that each line of a multi-line body carries the
// marker and stays recognizable as part of the request or the reply.
void writeCurlLikeBody(std::ostream& w, std::string_view marker, const Json* body) {
    if (!body || body->is_null()) return;
    std::string text;
    if (body->is_string()) {
        text = body->get<std::string>();
    } else {
        text = encodeJSON(*body, true);
    }
    for (const auto& line : text::split(text, '\n')) w << marker << " " << line << "\n";
}

// Rebuilds a request from the members path, query, method, headers, content_type and body. It
// serves both the input_request and the output_request of an explain object, so both appear in the
// same layout and can be compared line by line.
void writeCurlLikeRequest(std::ostream& w, const Json& request) {
    std::string target = human(findMember(request, "path"));
    const auto query = stringValuesFromHumanJSON(findMember(request, "query"));
    // The "?" is added just when the query object yielded at least one field, so a request without
    // a query shows its bare path.
    if (!query.empty()) {
        url::Values values;
        for (const auto& [key, list] : query) values[key] = list;
        target += "?" + url::encodeValues(values);
    }
    w << "> " << human(findMember(request, "method")) << " " << target << " HTTP/1.1\n";
    auto headers = stringValuesFromHumanJSON(findMember(request, "headers"));
    const std::string contentType = human(findMember(request, "content_type"));
    // The separate content_type member fills in the header when the headers object has no
    // Content-Type of its own; an explicit header is kept.
    if (!contentType.empty() && headers.find("Content-Type") == headers.end()) headers["Content-Type"] = {contentType};
    writeCurlLikeFields(w, ">", headers);
    const Json* body = findMember(request, "body");
    // The body object describes itself: its value is shown when "present" is the boolean true. The
    // type is checked before get<bool>(), so a string or a number there counts as no body and
    // cannot break the conversion.
    const Json* present = body ? findMember(*body, "present") : nullptr;
    if (body && body->is_object() && present && present->is_boolean() && present->get<bool>()) {
        w << ">\n";
        // The summary line gives the size and the declared size side by side, so a difference
        // between the two shows up before the body text itself.
        w << "> [" << human(findMember(*body, "mode")) << " body, " << human(findMember(*body, "size"))
          << " bytes, declared=" << human(findMember(*body, "declared_size")) << "]\n";
        writeCurlLikeBody(w, ">", findMember(*body, "value"));
    } else {
        w << ">\n";
    }
}

void writeCurlLikeResponse(std::ostream& w, const Json& response) {
    w << "< HTTP/1.1 " << human(findMember(response, "status")) << "\n";
    writeCurlLikeFields(w, "<", stringValuesFromHumanJSON(findMember(response, "headers")));
    w << "<\n";
    writeCurlLikeBody(w, "<", findMember(response, "body"));
}

// Reads from two places: the decision, its reason and a synthetic reply come from the result,
// while the input, the exception and the output request come from its explain object. The blocks
// follow the course of an evaluation: what went in, what was decided, what failed, what came out.
void writePolicyRequestTrace(const Context& ctx, std::ostream& w, const Json& result, const Json& explain) {
    using output::render;
    auto comment = [&](std::string_view text) { w << render(ctx, output::mutedStyle, text) << "\n"; };
    const std::string star = render(ctx, output::mutedStyle, "*");
    const std::string bang = render(ctx, output::dangerStyle, "!");
    w << "\n" << render(ctx, output::sectionStyle, "Request trace:") << "\n";
    // Without an input_request object the whole block is left out, heading included, and the trace
    // starts at the decision.
    if (const Json* input = findMember(explain, "input_request"); input && input->is_object()) {
        comment("* Script-visible input (credentials and control headers removed)");
        writeCurlLikeRequest(w, *input);
    }
    w << star << " Decision: " << human(findMember(result, "decision"))
      << "  reason=" << human(findMember(result, "reason")) << "\n";
    // An exception is printed in addition to the decision, not in its place, and does not end the
    // trace: the output part below is still chosen.
    if (const Json* exception = findMember(explain, "exception"); exception && exception->is_object()) {
        w << bang << " Exception: " << human(findMember(*exception, "category"))
          << "  reason=" << human(findMember(*exception, "reason")) << "\n";
        w << bang << " Fail closed: " << human(findMember(*exception, "fail_closed")) << "\n";
    }
    const Json* outputRequest = findMember(explain, "output_request");
    const Json* reply = findMember(result, "reply_response");
    // Exactly one of three endings is printed. An output request wins over a reply if both are
    // there; with neither, the trace says that evaluation stopped, so the reader is not left with
    // a trace that just breaks off.
    if (outputRequest && outputRequest->is_object()) {
        comment("* Logical output (before adapter final validation, routing, and credential injection)");
        writeCurlLikeRequest(w, *outputRequest);
    } else if (reply && reply->is_object()) {
        comment("* Synthetic reply (upstream is not called)");
        writeCurlLikeResponse(w, *reply);
    } else {
        comment("* No output request; evaluation stopped before upstream forwarding");
    }
}

// A test answer: the result object (also for a failed expectation, whose body is the result)
// and the error, if any.
struct TestOutcome {
    std::optional<Json> result;
    Status error;
};

// Sorts a response into three cases. Success gives a result and an ok status. A failed expectation
// gives both a result and an error, so callers can print the result and still fail. Any other
// error gives no result. Callers therefore have to look at the two members separately.
TestOutcome testOutcome(Result<Json> response) {
    if (response) return {std::move(response).value(), {}};
    if (const auto* failure = response.error().detail<controlplane::PolicyTestExpectationFailure>()) {
        return {failure->body, response.error()};
    }
    return {std::nullopt, response.error()};
}

}  // namespace

Result<std::string> readPolicyFixture(const Context& ctx, std::string_view inlineJSON, std::string_view file) {
    // Inline text, a missing file name and a .json file in any letter case ("Read.JSON" too) take
    // the shared JSON reader, which also deals with neither or both inputs being given. Every
    // other file, including one without an extension, is read as YAML.
    if (!inlineJSON.empty() || file.empty() || text::toLower(extension(file)) == ".json") {
        return readJSONArgOrFile(ctx, inlineJSON, file, "fixture");
    }
    auto data = util::readWholeFile(ctx.workingDir, file);
    if (!data) return data.error();
    auto converted = policyproject::yamlToJSON(*data);
    if (!converted.value) {
        // Text that is not valid YAML is told apart from YAML that could be parsed but not turned
        // into JSON, so the message says which of the two the user has to look at.
        const bool invalid = converted.failure == policyproject::YamlFailure::Invalid;
        return converted.value.error().wrap(invalid ? "fixture input must be valid YAML" : "normalize fixture YAML");
    }
    // YAML is handed back as JSON text, so both routes return the same form and the caller needs
    // one parser.
    return encodeJSON(*converted.value, false);
}

Result<Json> readPolicyFixtureObject(const Context& ctx, std::string_view inlineJSON, std::string_view file) {
    auto text = readPolicyFixture(ctx, inlineJSON, file);
    if (!text) return text.error();
    // Both input forms are parsed here. The object check that follows matters to the callers,
    // which add members such as explain or source_js to the value by key.
    auto decoded = parseJSON(*text);
    if (!decoded) return decoded.error().wrap("policy fixture must be a valid JSON or YAML object");
    // An empty YAML file is null: refused like any other value that is not an object.
    if (!decoded->is_object()) {
        return Error("policy fixture must be a valid JSON or YAML object: cannot use " +
                     std::string(jsonTypeWord(*decoded)) + " as an object");
    }
    return std::move(decoded).value();
}

// Prints the result first and then returns the test's own error, so a failed expectation shows its
// result and still fails the command. A null result means there is nothing to show. An error while
// writing is returned in place of the test's error.
Status writePolicyTest(const Context& ctx, const Json* result, const Status& error) {
    if (result == nullptr) return error;
    // Quiet and JSON output get the whole result unfiltered; the field and section lists below
    // apply to human output alone.
    if (ctx.flags.quiet || output::cliOutputJSON(ctx)) {
        if (auto st = output::writeJSON(ctx, *result); !st) return st;
        return error;
    }
    // Runs before the first write, so a rejected output setting leaves no partial text behind.
    if (auto st = output::validateCLIOutput(ctx); !st) return st;
    // The members shown as label and value lines. This list decides what may appear, while the
    // order on screen comes from preferredHumanKeys(). A new scalar member of the result stays
    // invisible in human output until it is added here.
    static const std::vector<std::string> fields = {
        "target",          "draft_revision",     "content_hash", "compiled_artifact_id", "test_run_id",
        "decision",        "policy_action",      "reason",       "matched_policy_id",    "matched_definition_id",
        "policy_revision", "rate_limit_outcome", "error_code",
    };
    // Structured members, each printed as a section of its own in this order. The title is
    // lowercased before humanLabel() shapes it, so "RATE LIMIT" goes in as "rate limit".
    static const std::vector<std::pair<const char*, const char*>> sections = {
        {"patch", "REQUEST PATCH"},   {"reply_response", "REPLY"},    {"control", "CONTROL"},
        {"rate_limit", "RATE LIMIT"}, {"diagnostics", "DIAGNOSTICS"},
    };
    std::ostream& w = *ctx.out;
    w << output::render(ctx, output::titleStyle, "Policy test result") << "\n";
    Json shown = Json::object();
    for (const auto& key : fields) {
        const Json* value = findMember(*result, key);
        // Members that are absent or have no text are dropped here, so no label is printed with
        // nothing after it.
        if (value && !output::humanValue(*value).empty()) shown[key] = *value;
    }
    for (const auto& key : output::preferredHumanKeys(shown)) {
        output::writeAdapterLine(ctx, w, output::humanLabel(key), output::humanDocumentScalar(ctx, shown[key]));
    }
    for (const auto& [key, title] : sections) {
        const Json* value = findMember(*result, key);
        if (!value || value->is_null()) continue;
        w << "\n";
        if (auto st = output::writeHumanDocumentSection(ctx, w, output::humanLabel(text::toLower(title)), *value, 0);
            !st) {
            return st;
        }
    }
    // The trace depends on what the service sent back, not on the --explain flag, which merely
    // asks for it in the request body.
    if (const Json* explain = findMember(*result, "explain"); explain && explain->is_object()) {
        writePolicyRequestTrace(ctx, w, *result, *explain);
    }
    // The stream may still hold buffered text, so a failed write can surface as late as this
    // flush; the state is checked after it.
    w.flush();
    if (!w) return Error("write standard output: I/O error");
    return error;
}

namespace {

// One struct serves both commands, and each registers flags for a part of it. What a command does
// not register keeps its default: expectedDraftRevision stays 0 under `policy test`, and source
// and project stay empty under `policy draft test`.
struct TestOptions {
    std::string team;
    std::string policy;
    std::string fixture;
    std::string fixtureJSON;
    std::string source;
    std::string project;
    std::string testCase;
    std::string builder;
    std::string action;
    std::string parametersJSON;
    bool explain = false;
    int64_t expectedDraftRevision = 0;
};

Status printOutcome(const Context& ctx, const TestOutcome& outcome) {
    // The pointer leads into outcome, which the caller keeps alive for the length of the call.
    return writePolicyTest(ctx, outcome.result ? &*outcome.result : nullptr, outcome.error);
}

// The build directory of one run, removed with everything in it when the run ends.
Result<util::TempDirectory> makeTemporaryDirectory(const Context& ctx) {
    std::string base = ctx.env("TMPDIR");
    if (base.empty()) base = "/tmp";
    auto dir = util::makeTempDirectory(base, "zelk-policy-test-");
    if (!dir) return dir.error().wrap("create Policy test build directory");
    return dir;
}

// Null and scalars count as empty too, so a setting that is unset, {} or [] is treated the same
// way.
bool nonEmpty(const Json& value) { return (value.is_object() || value.is_array()) && !value.empty(); }

// Turns a project case into the same body shape as a fixture file: metadata, request and
// expectation. An unset enabled flag is sent as null rather than false, and context_overrides is
// left out when it has no content.
Json fixtureBody(const policyproject::TestCase& testCase) {
    Json body = Json::object();
    body["metadata"] = Json{{"key", testCase.metadata.key},
                            {"name", testCase.metadata.name},
                            {"enabled", testCase.metadata.enabled ? Json(*testCase.metadata.enabled) : Json(nullptr)},
                            {"adapter_id", testCase.metadata.adapterID}};
    body["request"] = testCase.request;
    body["expectation"] = testCase.expectation;
    if (nonEmpty(testCase.contextOverrides)) body["context_overrides"] = testCase.contextOverrides;
    return body;
}

// Builds the project once, then sends each selected case with the same built source, action and
// parameters. The cases run in project order and the first error ends the run.
Status runProjectTest(Context& ctx, const TestOptions& opts, const cli::Args& args) {
    // A project brings its own source and fixtures, so every option that would name another one is
    // refused before anything is loaded.
    if (!args.empty() || !text::trim(opts.policy).empty() || !text::trim(opts.source).empty() ||
        !text::trim(opts.fixture).empty() || !text::trim(opts.fixtureJSON).empty()) {
        return Error("project cannot be combined with policy, source, or fixture");
    }
    auto project = policyproject::load(opts.project, ctx.workingDir);
    if (!project) return project.error();
    if (project->config.type != "scripted") {
        return Error("local project testing currently requires a Scripted Policy project");
    }
    // The client is made before the build, so a problem with it is reported without waiting for
    // the builder.
    auto client = controlplane::newCLIHTTPClientForTeamAuth(ctx, opts.team, true);
    if (!client) return client.error();

    // dir has to stay in scope until policy.js has been read from it, since the directory goes
    // away together with the object.
    auto dir = makeTemporaryDirectory(ctx);
    if (!dir) return dir.error();
    if (auto st = runPolicyBuilder(ctx, project->entryPath(), dir->path().string(), opts.builder, "json", nullptr);
        !st) {
        return st;
    }
    auto artifact = util::readWholeFile({}, (dir->path() / "policy.js").string());
    if (!artifact) return artifact.error().wrap("read built Policy artifact");

    // The rule action is derived from the project, not from --action. With no rate-limit profiles
    // the cases run under "deny" with parameters {}; with profiles they run under "rate_limit" and
    // the profiles are passed along as parameters.
    std::string action = "deny";
    Json parameters = Json::object();
    if (nonEmpty(project->config.rateLimitProfiles)) {
        action = "rate_limit";
        parameters = Json{{"profiles", project->config.rateLimitProfiles}};
    }
    const bool json = output::cliOutputJSON(ctx);
    const bool human = !json && !ctx.flags.quiet;
    Json results = Json::array();
    // results is captured by reference, so each call writes the entries gathered up to that
    // moment.
    auto summary = [&](bool passed) {
        return output::writeJSON(ctx,
                                 Json{{"project", project->metadata.name}, {"passed", passed}, {"results", results}});
    };
    size_t ran = 0;
    for (const auto& testCase : project->cases) {
        // A case that does not say whether it is enabled counts as disabled. This also holds for a
        // case named with --case: the key narrows the selection but does not switch a disabled
        // case on.
        if (!testCase.metadata.enabled.value_or(false)) continue;
        if (!opts.testCase.empty() && testCase.metadata.key != opts.testCase) continue;
        // Counted before the request is sent, so zero after the loop means that nothing was
        // selected, not that nothing passed.
        ++ran;
        Json body = fixtureBody(testCase);
        body["source_js"] = *artifact;
        body["action"] = action;
        body["parameters"] = parameters;
        if (opts.explain) body["explain"] = true;
        auto outcome = testOutcome(client->post("/api/policies/test", body));
        if (outcome.result) {
            // The key and name are written into the result so that entries can be told apart in
            // the JSON summary. Any other kind of value cannot take members and is added as it is.
            if (outcome.result->is_object()) {
                (*outcome.result)["key"] = testCase.metadata.key;
                (*outcome.result)["name"] = testCase.metadata.name;
            }
            results.push_back(*outcome.result);
            if (human) {
                *ctx.out << "\nFixture: " << testCase.metadata.name << " (" << testCase.metadata.key << ")\n";
                // An ok status is passed in place of outcome.error. Otherwise writePolicyTest()
                // would hand a failed expectation straight back, and the function would return
                // here without the message below that names the fixture.
                if (auto st = writePolicyTest(ctx, &*outcome.result, {}); !st) return st;
            }
        }
        // With enabled cases a, b and c where b misses its expectation, the summary holds a and b
        // with passed=false, and c is not sent. If b fails without a result, for instance because
        // the request did not get through, no summary is written and just the error is returned.
        if (!outcome.error) {
            const std::string message = "Policy project fixture " + text::quote(testCase.metadata.key) + " failed";
            if (outcome.result && json) {
                if (auto st = summary(false); !st) return st;
            }
            return outcome.error.error().wrap(message);
        }
    }
    // An unknown or disabled --case key and a project with nothing enabled would otherwise look
    // like a successful run.
    if (ran == 0) {
        if (!opts.testCase.empty()) {
            return Error("Policy project fixture " + text::quote(opts.testCase) + " was not found or is disabled");
        }
        return Error("Policy project has no enabled fixtures");
    }
    if (json) return summary(true);
    return {};
}

// Chooses by the options: --project leaves for runProjectTest(), a blank --source tests the policy
// with the given id on the service, and otherwise the local file is sent along with the fixture.
// The fixture is read before the id or the source is looked at, so its errors are reported first.
Status runTest(Context& ctx, const TestOptions& opts, const cli::Args& args) {
    if (!text::trim(opts.project).empty()) return runProjectTest(ctx, opts, args);
    auto fixture = readPolicyFixtureObject(ctx, opts.fixtureJSON, opts.fixture);
    if (!fixture) return fixture.error();
    Json body = std::move(fixture).value();
    // Set just when the flag is given, so an explain member already in the fixture is kept as it
    // stands.
    if (opts.explain) body["explain"] = true;

    if (text::trim(opts.source).empty()) {
        auto id = idFromFlagOrArg("policy", opts.policy, args, 0);
        if (!id) return id.error();
        return printOutcome(
            ctx, testOutcome(controlplane::httpPostPathWithOwner(ctx, policyPath(*id) + "/test", body, opts.team)));
    }
    // Reached with a source given. An id beside it would leave open which policy is meant, so it
    // is refused, whether it came as an argument or as --policy.
    if (!args.empty() || !text::trim(opts.policy).empty()) return Error("policy id and source are mutually exclusive");
    auto source = util::readWholeFile(ctx.workingDir, opts.source);
    if (!source) return source.error().wrap("read policy source");
    // These assignments replace members of the same name in the fixture, so the command line wins.
    body["source_js"] = *source;
    body["action"] = opts.action;
    // Blank text leaves parameters as the fixture has them, or absent. Given text is parsed first,
    // so the service receives a JSON value and not a quoted string.
    if (!text::trim(opts.parametersJSON).empty()) {
        auto parameters = parseJSON(opts.parametersJSON);
        if (!parameters) return parameters.error().wrap("parameters-json must be valid JSON");
        body["parameters"] = *parameters;
    }
    return printOutcome(ctx,
                        testOutcome(controlplane::httpPostPathWithOwner(ctx, "/api/policies/test", body, opts.team)));
}

Status runDraftTest(Context& ctx, const TestOptions& opts, const cli::Args& args) {
    auto id = idFromFlagOrArg("policy", opts.policy, args, 0);
    if (!id) return id.error();
    // The flag defaults to 0, so leaving it out, giving 0 and giving a negative number all end
    // here, before the fixture is read.
    if (opts.expectedDraftRevision < 1) return Error("expected-draft-revision is required");
    auto fixture = readPolicyFixtureObject(ctx, opts.fixtureJSON, opts.fixture);
    if (!fixture) return fixture.error();
    Json body = std::move(fixture).value();
    // Written after the fixture is loaded, so the revision from the flag replaces one that the
    // fixture may carry.
    body["expected_draft_revision"] = opts.expectedDraftRevision;
    if (opts.explain) body["explain"] = true;
    return printOutcome(
        ctx, testOutcome(controlplane::httpPostPathWithOwner(ctx, policyPath(*id) + "/draft/test", body, opts.team)));
}

constexpr const char* kTestLong =
    "Evaluate a local artifact or the current Published Revision against a local fixture without resolving "
    "upstream secrets.\n\n"
    "The Fixture contains metadata, a synthetic request, and an expectation. The\n"
    "selected Adapter derives normalized action and resource. Request bodies use an\n"
    "explicit json, text, or base64 encoding. Use --explain to\n"
    "show a curl-like trace of the sanitized script-visible input, stable runtime\n"
    "exception details, and the patched logical output request. A Policy id selects\n"
    "its Published Revision. --source or --project evaluates local content. Use\n"
    "\"policy draft test\" to test an exact compiled server Working Draft revision.";

// The JSON stands in single quotes so that a shell passes it on as one argument, with its double
// quotes intact.
constexpr const char* kTestExample =
    "  zelk policy test pol_0123456789abcdef --fixture-json "
    "'{\"metadata\":{\"key\":\"read-items\",\"name\":\"Read items\",\"enabled\":true,\"adapter_id\":\"general\"},"
    "\"request\":{\"method\":\"GET\",\"path\":\"/items\"},\"expectation\":{\"decision\":\"allow\"}}'\n"
    "  zelk policy test pol_0123456789abcdef --fixture fixtures/read-items.yaml --explain --output json";

constexpr const char* kDraftTestLong =
    "Evaluate the exact compiled server-owned Working Draft against one synthetic Fixture.\n\n"
    "This command does not test local source or the Published Revision. Save and\n"
    "compile the candidate first, then supply its exact positive Draft revision.\n"
    "The response identifies target=working_draft, draft_revision, content_hash,\n"
    "compiled_artifact_id, and test_run_id. No upstream credential is resolved and\n"
    "no upstream request is sent.";

constexpr const char* kDraftTestExample =
    "  zelk policy draft test pol_0123456789abcdef --expected-draft-revision 2 --fixture-json "
    "'{\"metadata\":{\"key\":\"read-items\",\"name\":\"Read items\",\"enabled\":true,\"adapter_id\":\"general\"},"
    "\"request\":{\"method\":\"GET\",\"path\":\"/items\"},\"expectation\":{\"decision\":\"allow\"}}'\n"
    "  zelk policy draft test pol_0123456789abcdef --expected-draft-revision 2 --fixture fixtures/read-items.yaml "
    "--explain";

}  // namespace

std::unique_ptr<cli::Command> newPolicyTestCommand() {
    // The argument is optional because the id can also come from --policy, and because a run with
    // --source or --project takes none.
    auto cmd = cli::newCommand("test <policy_id>", "Evaluate a Policy against a local fixture", cli::maximumNArgs(1));
    completeIDArguments(*cmd, {IDList::Policies});
    // The flags below store into opts through pointers, and runTest receives the same options, so
    // opts has to live as long as the command. It is a reference for that reason; a copy would
    // leave runTest with the defaults.
    auto& opts = cli::bindOptions(*cmd, runTest);
    cmd->longText = kTestLong;
    cmd->example = kTestExample;
    addOwnerFlag(*cmd, &opts.team);
    auto& f = cmd->flags();
    f.addString(&opts.policy, "policy", 0, "", "policy id");
    f.addString(&opts.fixture, "fixture", 0, "", "policy test Fixture JSON or YAML file");
    f.addString(&opts.fixtureJSON, "fixture-json", 0, "", "policy test fixture JSON");
    f.addString(&opts.source, "source", 0, "", "local JavaScript artifact or source file");
    f.addString(&opts.project, "project", 0, "", "build and run enabled fixtures from a Policy project");
    f.addString(&opts.testCase, "case", 0, "", "run one fixture key from --project");
    f.addString(&opts.builder, "builder", 0, "zelk-policy", "Policy builder executable used by --project");
    // Used with --source alone. A project run picks "deny" or "rate_limit" itself, and a policy on
    // the service is tested without an action being sent.
    f.addString(&opts.action, "action", 0, "allow", "stored rule action modeled for a local source test");
    f.addString(&opts.parametersJSON, "parameters-json", 0, "",
                "local rule parameters JSON, including rate-limit profiles");
    f.addBool(&opts.explain, "explain", 0, false,
              "show sanitized input, decision/exception, and logical output request trace");
    return cmd;
}

std::unique_ptr<cli::Command> newPolicyDraftTestCommand() {
    auto cmd =
        cli::newCommand("test <policy_id>", "Test the exact compiled server Working Draft", cli::maximumNArgs(1));
    completeIDArguments(*cmd, {IDList::Policies});
    auto& opts = cli::bindOptions(*cmd, runDraftTest);
    cmd->longText = kDraftTestLong;
    cmd->example = kDraftTestExample;
    addOwnerFlag(*cmd, &opts.team);
    auto& f = cmd->flags();
    f.addString(&opts.policy, "policy", 0, "", "policy id");
    // The default 0 is not a valid revision, which is how runDraftTest() notices that the flag is
    // missing.
    f.addInt64(&opts.expectedDraftRevision, "expected-draft-revision", 0, 0, "exact compiled Working Draft revision");
    f.addString(&opts.fixture, "fixture", 0, "", "synthetic Fixture JSON or YAML file");
    f.addString(&opts.fixtureJSON, "fixture-json", 0, "", "synthetic Fixture JSON object");
    f.addBool(&opts.explain, "explain", 0, false, "show the sanitized request and decision trace");
    return cmd;
}

}  // namespace zelk::commands
