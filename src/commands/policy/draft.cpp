// `zelk policy draft`: the server-owned Working Draft, and the review and publication of its
// exact compiled candidate. Review and publication are two separate runs linked only by the
// two revision guards that the review prints in its confirmation command.
#include <limits>

#include "commands/policy/families.h"
#include "commands/shared/ids.h"
#include "commands/shared/input.h"
#include "controlplane/routines.h"
#include "controlplane/transport.h"
#include "json/exact_int.h"
#include "json/members.h"
#include "output/document.h"
#include "output/style.h"
#include "output/write.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {

namespace {

// A fixed text: the review below neither runs tests nor looks up earlier results, so it can make
// no stronger statement.
constexpr const char* kEvidenceNotVerified = "not verified for this Draft (optional)";

bool blank(std::string_view s) { return text::trim(s).empty(); }

// Strings as they are, other values as compact JSON, missing values empty.
std::string printable(const Json* value) {
    // A JSON null prints as "null" while a missing member prints as empty, so the two compare as
    // different. A missing member and an empty string compare as equal.
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    return encodeJSON(*value, false);
}

std::string draftPath(std::string_view id) { return policyPath(id) + "/draft"; }

}  // namespace

// Base of the per-Policy request paths. The id is escaped here, so callers pass it raw and must
// not escape it a second time.
std::string policyPath(std::string_view policyID) { return "/api/policies/" + url::pathEscape(policyID); }

// Reads a revision strictly. A missing member, a value that exactInt64() cannot represent and a
// number below `minimum` all give the same error, naming `label`. With a minimum of 1, a value of
// 0 is refused and 1 is accepted.
Result<int64_t> jsonInt64AtLeast(const Json* value, std::string_view label, int64_t minimum) {
    const std::optional<int64_t> n = value ? exactInt64(*value) : std::nullopt;
    if (!n || *n < minimum) return Error(std::string(label) + " is missing or invalid");
    return *n;
}

// Reads `published_revision` and falls back to `revision` only when the first is missing or null.
// A `published_revision` of 0 is a real value, meaning nothing has been published, and is returned
// as such. One that is present but malformed is an error and does not trigger the fallback.
Result<int64_t> publishedRevision(const Json& policy, std::string_view label) {
    const Json* value = findMember(policy, "published_revision");
    if (!value || value->is_null()) value = findMember(policy, "revision");
    return jsonInt64AtLeast(value, label, 0);
}

// Compares two values by encoding, parsing and encoding each again, then comparing the texts.
bool sameCanonicalJSON(const Json& a, const Json& b) {
    // Parsing the encoded text holds every number as a double, so 1 and 1.0 meet in one form.
    auto canonical = [](const Json& v) -> std::string {
        try {
            auto decoded = parseJSON(encodeJSON(v, false));
            if (!decoded) return {};
            return encodeJSON(*decoded, false);
        } catch (const std::exception&) {
            return {};
        }
    };
    const std::string ca = canonical(a);
    const std::string cb = canonical(b);
    // An empty text marks a value that could not be encoded or parsed. Without the empty test, two
    // such failures would compare as equal.
    return !ca.empty() && ca == cb;
}

// Lists in words what publishing would change. Four descriptive fields are compared one by one,
// and the content hashes stand in for everything else. The result is never empty, because a
// fallback entry is added when nothing differs.
std::vector<std::string> policyDraftChangeSummary(const Json& draft, const Json& policy) {
    static const std::vector<std::pair<const char*, const char*>> fields = {
        {"name", "Policy name"},
        {"description", "Description"},
        {"type", "Policy type"},
        {"adapter_scope", "Adapter scope"},
    };
    const Json* content = findMember(draft, "content");
    const Json* draftPolicy = content ? findMember(*content, "policy") : nullptr;
    const Json empty = Json::object();
    // `empty` is a named local so that this reference has an object to bind to for the rest of the
    // function. When the Draft has no policy section, each field that the published Policy fills
    // in is reported as changed.
    const Json& wanted = draftPolicy && draftPolicy->is_object() ? *draftPolicy : empty;
    std::vector<std::string> changes;
    for (const auto& [key, label] : fields) {
        if (printable(findMember(wanted, key)) != printable(findMember(policy, key))) changes.emplace_back(label);
    }
    // The hash shows only that something differs, not which part, hence the broad label.
    if (printable(findMember(draft, "content_hash")) != printable(findMember(policy, "content_hash"))) {
        changes.emplace_back("Request rules, source, or Fixture suite");
    }
    if (changes.empty()) changes.emplace_back("No content change");
    return changes;
}

// Builds the review document that both `draft review` and `draft publish` rely on. It reads the
// Draft, compiles it if its build is missing or stale, checks the Published Revision, looks up the
// attachments and describes the effect on traffic. A mismatch in either revision stops it with an
// error. It publishes nothing, but it may cause a compile on the server.
Result<Json> preparePolicyDraftReview(const controlplane::CLIHTTPClient& client, std::string_view policyID,
                                      int64_t expectedDraftRevision, int64_t expectedPolicyRevision) {
    const std::string path = policyPath(policyID);
    auto read = client.get(path + "/draft");
    if (!read) return read.error().wrap("load Working Draft for publication review");
    Json draft = std::move(read).value();

    // The minimum is 1 because a stored Draft is expected to have a real revision; 0 only means
    // "create" when saving.
    auto revision = jsonInt64AtLeast(findMember(draft, "draft_revision"), "Working Draft revision", 1);
    if (!revision) return revision.error();
    if (*revision != expectedDraftRevision) {
        return Error("Working Draft changed before review: expected revision " + std::to_string(expectedDraftRevision) +
                     ", current revision " + std::to_string(*revision));
    }

    std::string contentHash = stringMember(draft, "content_hash");
    const std::string compiledContentHash = stringMember(draft, "compiled_content_hash");
    std::string artifactID = stringMember(draft, "compiled_artifact_id");
    // An existing build is reused only if it was made from the current content. With content hash
    // h2 and compiled hash h1 the build is stale, and the Draft is compiled again.
    const bool compiled = !blank(artifactID) && !blank(compiledContentHash) && compiledContentHash == contentHash;
    if (!compiled) {
        // The expected revision goes with the request so that the service can refuse a Draft that
        // was edited after the read above.
        auto response = client.post(path + "/draft/compile", Json{{"expected_draft_revision", expectedDraftRevision}});
        if (!response) return response.error().wrap("prepare publication candidate at compile stage");
        const Json* compiledDraft = findMember(*response, "draft");
        if (!compiledDraft || !compiledDraft->is_object()) {
            return Error("prepare publication candidate: compile response is missing Working Draft identity");
        }
        Json next = *compiledDraft;
        // The revision guard makes the compiled draft the one read above: its content stands in
        // when the compile answer leaves the content out.
        const Json* nextContent = findMember(next, "content");
        if ((!nextContent || nextContent->is_null()) && findMember(draft, "content"))
            next["content"] = draft["content"];
        // From here on the compiled Draft is the candidate, so the hash and artifact id are read
        // again from it. The old content has to be copied out before this assignment replaces it.
        draft = std::move(next);
        contentHash = stringMember(draft, "content_hash");
        artifactID = stringMember(draft, "compiled_artifact_id");
    }
    // Covers both routes, a reused build and a new one. Publishing later needs a non-blank hash to
    // recognise its own candidate on read-back.
    if (blank(contentHash) || blank(artifactID)) {
        return Error("prepare publication candidate: compiled Working Draft identity is incomplete");
    }

    // The Policy is read after the compile, so a publication that lands while the compile runs is
    // still caught by the revision check below.
    auto policyRead = client.get(path);
    if (!policyRead) return policyRead.error().wrap("verify current Published Revision for publication review");
    const Json& policy = *policyRead;
    auto published = publishedRevision(policy, "Published Revision");
    if (!published) return published.error();
    if (*published != expectedPolicyRevision) {
        return Error("Published Revision changed before review: expected " + std::to_string(expectedPolicyRevision) +
                     ", current " + std::to_string(*published));
    }

    // The attachment lookup is optional. If the request fails or the answer has no `items` array,
    // the review goes on with the state "unknown", null attachments and a count of 0. That 0 means
    // nothing by itself and has to be read together with `attachments_state`.
    bool attachmentsKnown = false;
    int64_t activeCount = 0;
    Json attachments = nullptr;
    if (auto listed = client.get(path + "/attachments"); listed) {
        const Json* items = findMember(*listed, "items");
        if (items && items->is_array()) {
            attachmentsKnown = true;
            attachments = *items;
            for (const auto& item : *items) {
                // Only attachments whose status is exactly "active" count towards traffic, though
                // the review carries the full list. Three items with two active give a count of 2.
                if (item.is_object() && stringMember(item, "status") == "active") ++activeCount;
            }
        }
    }

    const Json* statusValue = findMember(policy, "status");
    const bool active = statusValue && statusValue->is_string() && statusValue->get<std::string>() == "active";
    std::string effect;
    // The order of these cases matters. A Policy that is not active gets the first text even when
    // its targets are unknown, and the unknown case must come before the count is tested, since a
    // failed lookup also leaves the count at 0.
    if (!active) {
        effect = "Publishing does not activate or attach this Policy.";
    } else if (!attachmentsKnown) {
        effect = "This Policy is active. Attached targets are unknown, so publishing may change existing traffic.";
    } else if (activeCount > 0) {
        effect = "This Policy is active with " + std::to_string(activeCount) +
                 " active attached target(s). Publishing changes their request rules.";
    } else {
        effect = "This Policy is active, but no active attached target was found at review time.";
    }

    // Both revisions are at most 2^63-1 here; the next one saturates rather than overflow.
    const int64_t nextRevision = *published == std::numeric_limits<int64_t>::max() ? *published : *published + 1;
    // The candidate ties together what was checked: the Draft revision, its hash and build, and
    // the revision it would replace. With a current Published Revision of 1, the next one shown is
    // 2.
    Json review = Json::object();
    review["candidate"] = Json{
        {"policy_id", std::string(policyID)},
        {"draft_revision", expectedDraftRevision},
        {"content_hash", contentHash},
        {"compiled_artifact_id", artifactID},
        {"current_published_revision", *published},
        {"next_published_revision", nextRevision},
    };
    review["changes"] = policyDraftChangeSummary(draft, policy);
    review["evidence"] = kEvidenceNotVerified;
    // The status is copied as the service sent it, or null when absent, while `active` above
    // accepts only the exact string.
    review["policy_status"] = statusValue ? *statusValue : Json(nullptr);
    review["attachments_state"] = attachmentsKnown ? "known" : "unknown";
    review["active_attachment_count"] = activeCount;
    review["attachments"] = attachments;
    review["traffic_effect"] = effect;
    review["confirmation_required"] = true;
    return review;
}

// Prints a review for people, or writes it unchanged for quiet and JSON output. Missing members
// come out as empty text or zero, so a partial document still prints.
Status writePolicyPublicationReview(const Context& ctx, const Json& review) {
    if (ctx.flags.quiet || output::cliOutputJSON(ctx)) return output::writeJSON(ctx, review);
    if (auto st = output::validateCLIOutput(ctx); !st) return st;
    std::ostream& w = *ctx.out;
    const Json empty = Json::object();
    const Json* candidateValue = findMember(review, "candidate");
    const Json& candidate = candidateValue && candidateValue->is_object() ? *candidateValue : empty;
    // A missing or invalid revision shows as r0. Both values are at least 1 in a review built by
    // preparePolicyDraftReview(), so r0 never stands for a real revision here.
    auto positive = [&](const char* key) -> int64_t {
        auto n = jsonInt64AtLeast(findMember(candidate, key), key, 1);
        return n ? *n : 0;
    };
    auto human = [](const Json* v) { return v ? output::humanValue(*v) : std::string(); };

    w << output::render(ctx, output::titleStyle, "Publication review") << "\n";
    output::writeAdapterLine(ctx, w, "Candidate",
                             "Draft r" + std::to_string(positive("draft_revision")) + " -> Published r" +
                                 std::to_string(positive("next_published_revision")));
    output::writeAdapterLine(ctx, w, "Content hash", human(findMember(candidate, "content_hash")));
    output::writeAdapterLine(ctx, w, "Build", human(findMember(candidate, "compiled_artifact_id")));
    std::vector<std::string> changes;
    if (const Json* list = findMember(review, "changes"); list && list->is_array()) {
        for (const auto& c : *list) changes.push_back(output::humanValue(c));
    }
    output::writeAdapterLine(ctx, w, "Changes", text::join(changes, ", "));
    output::writeAdapterLine(ctx, w, "Evidence", human(findMember(review, "evidence")));
    // Unknown targets are printed as "Unknown" and not as the stored count of 0, which would read
    // as no traffic being affected.
    const bool known = printable(findMember(review, "attachments_state")) == "known";
    output::writeAdapterLine(ctx, w, "Active targets",
                             known ? human(findMember(review, "active_attachment_count")) : std::string("Unknown"));
    output::writeAdapterLine(ctx, w, "Traffic", human(findMember(review, "traffic_effect")));
    w << "Nothing has been published. Run the exact confirmation command shown next to publish this candidate.\n";
    if (!w) return Error("write standard output: I/O error");
    return {};
}

// Sends the publication once and works out what happened if the answer is unclear. The result is
// either the service's own answer or, after a read-back, an object marked `reconciled`.
// `candidateContentHash` must be the hash of the reviewed candidate, because it is what identifies
// that publication afterwards.
Result<Json> publishPolicyDraftCandidate(const controlplane::CLIHTTPClient& client, std::string_view policyID,
                                         int64_t expectedDraftRevision, int64_t expectedPolicyRevision,
                                         std::string_view candidateContentHash) {
    const std::string path = policyPath(policyID);
    // Both guards travel with the request, so the service can still refuse if the Draft or the
    // Policy changed after the review was prepared.
    const Json body{{"expected_draft_revision", expectedDraftRevision},
                    {"expected_policy_revision", expectedPolicyRevision}};
    auto once = client.doJSONOnce("POST", path + "/draft/publish", body);
    Error attempt;
    if (once) {
        if (once->status >= 200 && once->status <= 299) return std::move(*once->object);
        attempt = controlplane::formatControlPlaneError(controlplane::statusWithReason(once->status), once->rawBody);
        // A 4xx answer is taken as a definite refusal, so no read-back is needed. Other non-2xx
        // statuses, such as 502, leave the outcome open and go on to the read-back, as does a
        // request that got no usable answer.
        if (once->status >= 400 && once->status <= 499) {
            return attempt.wrap("publication request was rejected; the reviewed Working Draft is retained");
        }
    } else {
        attempt = once.error();
    }

    // The answer was lost or the service failed mid-way: the publication may or may not have
    // happened. One read-back decides; publishing again could publish a second time.
    auto readBack = client.get(path);
    if (readBack) {
        auto revision = publishedRevision(*readBack, "Published Revision");
        // Both conditions are needed. With an expected revision of 1, reading revision 2 with the
        // candidate's hash means it was published. Revision 2 with another hash is not proof, and
        // the same hash still at revision 1 only means that the content is unchanged.
        if (revision && *revision > expectedPolicyRevision &&
            stringMember(*readBack, "content_hash") == candidateContentHash) {
            return Json{{"policy", *readBack}, {"reconciled", true}, {"outcome", "published"}};
        }
        // An unmoved revision means the publication did not take effect, so the original error is
        // returned with that explanation.
        if (revision && *revision == expectedPolicyRevision) {
            return attempt.wrap("publication was not committed; the reviewed Working Draft is retained");
        }
    }
    // Reached when the read-back fails, when its revision is unreadable, or when the revision
    // moved without matching the candidate. The message tells the user to look before trying
    // again, since a repeat could publish twice.
    return attempt.wrap("publication outcome is unknown; do not publish again until `zelk policy show " +
                        std::string(policyID) + " --output json` confirms the Published Revision and content hash");
}

namespace {

// One options type for all the draft commands defined here, each of which reads only the fields it
// needs. A draft revision of 0 is meaningful only to save; compile, discard, review and publish
// refuse anything below 1. `given` records which flags were typed, so that an explicit 0 can be
// told apart from the default.
struct DraftOptions {
    std::string policy;
    std::string team;
    std::string content;
    std::string contentJSON;
    int64_t expectedDraftRevision = 0;
    int64_t expectedPolicyRevision = 0;
    bool confirm = false;
    cli::FlagsGiven given;
};

Result<std::string> draftPolicyID(const DraftOptions& opts, const cli::Args& args) {
    return idFromFlagOrArg("policy", opts.policy, args, 0);
}

Status runShow(Context& ctx, const DraftOptions& opts, const cli::Args& args) {
    auto id = draftPolicyID(opts, args);
    if (!id) return id.error();
    return controlplane::httpGetPathWithOwner(ctx, draftPath(*id), opts.team);
}

// Reads the content from the inline text or the file, checks that it is a JSON object, and puts
// the whole object with the expected revision. The fields inside are not examined here.
Status runSave(Context& ctx, const DraftOptions& opts, const cli::Args& args) {
    auto id = draftPolicyID(opts, args);
    if (!id) return id.error();
    auto text = readJSONArgOrFile(ctx, opts.contentJSON, opts.content, "content");
    if (!text) return text.error();
    auto content = parseJSON(*text);
    if (!content) return content.error().wrap("Policy draft content must be a JSON object");
    // Valid JSON of another kind, such as an array, parses without error and has to be refused
    // separately. The message names the kind that was found.
    if (!content->is_object()) {
        return Error("Policy draft content must be a JSON object: cannot use " + std::string(jsonTypeWord(*content)) +
                     " as an object");
    }
    // The revision is sent as given, without the lower bound used by the other commands, because 0
    // is how a first save says that no Draft exists yet.
    Json body{{"expected_draft_revision", opts.expectedDraftRevision}, {"content", *content}};
    return output::writeHTTPJSON(ctx, controlplane::httpPutPathWithOwner(ctx, draftPath(*id), body, opts.team));
}

Status runCompile(Context& ctx, const DraftOptions& opts, const cli::Args& args) {
    auto id = draftPolicyID(opts, args);
    if (!id) return id.error();
    // The flag defaults to 0, so this one test catches both an omitted flag and an explicit value
    // below 1.
    if (opts.expectedDraftRevision < 1) return Error("expected-draft-revision is required");
    Json body{{"expected_draft_revision", opts.expectedDraftRevision}};
    return output::writeHTTPJSON(
        ctx, controlplane::httpPostPathWithOwner(ctx, draftPath(*id) + "/compile", body, opts.team));
}

Status runDiscard(Context& ctx, const DraftOptions& opts, const cli::Args& args) {
    auto id = draftPolicyID(opts, args);
    if (!id) return id.error();
    if (opts.expectedDraftRevision < 1) return Error("expected-draft-revision is required");
    // The delete helper takes no body, so the revision guard travels in the query string.
    const std::string path = draftPath(*id) + "?expected_draft_revision=" + std::to_string(opts.expectedDraftRevision);
    return output::writeHTTPJSON(ctx, controlplane::httpDeletePathWithOwner(ctx, path, opts.team));
}

// The guards shared by review and publish, checked before any request.
// Revision 0 is a real Published Revision, so --expected-policy-revision must have been given.
Status checkRevisionGuards(const DraftOptions& opts) {
    if (opts.expectedDraftRevision < 1) return Error("expected-draft-revision is required");
    if (!opts.given.has("expected-policy-revision") || opts.expectedPolicyRevision < 0) {
        return Error("expected-policy-revision is required");
    }
    return {};
}

// Prepares and prints the review, then prints the publish command with the same two revisions.
// Because both were compared with the service's state just before, the printed command names
// exactly the candidate that was shown.
Status runReview(Context& ctx, const DraftOptions& opts, const cli::Args& args) {
    auto id = draftPolicyID(opts, args);
    if (!id) return id.error();
    if (auto st = checkRevisionGuards(opts); !st) return st;
    auto client = controlplane::newCLIHTTPClientForTeamAuth(ctx, opts.team, true);
    if (!client) return client.error();
    auto review = preparePolicyDraftReview(*client, *id, opts.expectedDraftRevision, opts.expectedPolicyRevision);
    if (!review) return review.error();
    if (auto st = writePolicyPublicationReview(ctx, *review); !st) return st;
    // For a Draft at revision 3 over Published Revision 1, the command ends in
    // `--expected-draft-revision 3 --expected-policy-revision 1 --confirm`. The flag names must
    // match those registered for publish below.
    return output::writeNextCommands(ctx, {"zelk policy draft publish " + *id + " --expected-draft-revision " +
                                           std::to_string(opts.expectedDraftRevision) + " --expected-policy-revision " +
                                           std::to_string(opts.expectedPolicyRevision) + " --confirm"});
}

// Prepares the candidate afresh instead of trusting an earlier review run, since nothing is stored
// between the two. Either revision having moved in the meantime therefore stops the command before
// the publish request.
Status runPublish(Context& ctx, const DraftOptions& opts, const cli::Args& args) {
    auto id = draftPolicyID(opts, args);
    if (!id) return id.error();
    if (auto st = checkRevisionGuards(opts); !st) return st;
    // Tested before the client is created, so a run without --confirm makes no request and
    // triggers no compile.
    if (!opts.confirm) {
        return Error("publication requires --confirm after reviewing the exact candidate with policy draft review");
    }
    auto client = controlplane::newCLIHTTPClientForTeamAuth(ctx, opts.team, true);
    if (!client) return client.error();
    auto review = preparePolicyDraftReview(*client, *id, opts.expectedDraftRevision, opts.expectedPolicyRevision);
    if (!review) return review.error();
    std::string contentHash;
    // The preparation step has already refused a blank hash, so the comparison on read-back has a
    // real value to work with.
    if (const Json* candidate = findMember(*review, "candidate"))
        contentHash = stringMember(*candidate, "content_hash");
    auto result =
        publishPolicyDraftCandidate(*client, *id, opts.expectedDraftRevision, opts.expectedPolicyRevision, contentHash);
    if (!result) return result.error();
    return output::writeJSON(ctx, *result);
}

constexpr const char* kSaveLong =
    "Create or replace the server-owned Policy Working Draft without changing published traffic.\n\n"
    "The content file is the canonical Working Draft shape, not a Policy Project\n"
    "manifest. Use expected revision 0 for the first save and the exact revision\n"
    "returned by draft show for later saves. The examples below are complete minimal\n"
    "Structured and Scripted Drafts. Stored Fixtures are optional; draft test also\n"
    "accepts one inline Fixture without saving it in the Draft.";

constexpr const char* kSaveExample =
    "  zelk policy draft save pol_0123456789abcdef --expected-draft-revision 0 --content-json "
    "'{\"version\":\"v1\",\"policy\":{\"name\":\"Read-only API\",\"description\":\"\",\"type\":\"structured\","
    "\"adapter_scope\":\"general\"},\"definition\":{\"type\":\"structured\",\"adapter_scope\":\"general\","
    "\"when\":{\"actions\":[\"http:get\",\"http:head\"]},\"then\":{\"decision\":\"allow\",\"reason\":\"read_allowed\"},"
    "\"otherwise\":{\"decision\":\"deny\",\"reason\":\"write_denied\"}},\"fixtures\":[]}'\n"
    "  zelk policy draft save pol_0123456789abcdef --expected-draft-revision 0 --content-json "
    "'{\"version\":\"v1\",\"policy\":{\"name\":\"Request guard\",\"description\":\"\",\"type\":\"scripted\","
    "\"adapter_scope\":\"general\"},\"definition\":{\"type\":\"scripted\",\"adapter_scope\":\"general\","
    "\"source_language\":\"typescript\",\"source\":\"export default definePolicy({ decide: () => "
    "deny(\\\"default_deny\\\") });\"},\"fixtures\":[]}'\n"
    "  zelk policy draft show pol_0123456789abcdef --output json";

constexpr const char* kReviewLong =
    "Compile the exact server Working Draft when needed, verify the current Published Revision, and show\n"
    "content changes, optional evidence state, attached targets, and traffic effect.\n\n"
    "This command never publishes. It returns the exact confirmation command with both revision guards\n"
    "for a separate publication.";

constexpr const char* kReviewExample =
    "  zelk policy draft review pol_0123456789abcdef --expected-draft-revision 3 --expected-policy-revision 1\n"
    "  zelk policy draft publish pol_0123456789abcdef --expected-draft-revision 3 --expected-policy-revision 1 "
    "--confirm";

constexpr const char* kPublishLong =
    "Publish only the exact candidate returned by policy draft review. This non-interactive mutation requires "
    "both revision guards and --confirm; it never runs tests, activates the Policy, or changes attachments.";

}  // namespace

std::unique_ptr<cli::Command> newPolicyDraftCommand() {
    auto group = cli::newGroup("draft", "Manage the server-owned Policy Working Draft");

    auto show = newPolicyIDCommand("show <policy_id>", "Show the Policy Working Draft", runShow).command;
    show->aliases = {"get"};
    // The group takes ownership, so aliases, texts and flags have to be set on each command before
    // it is moved in.
    group->add(std::move(show));

    // The flags write through pointers into `saveOpts` when the command line is parsed, after this
    // function has returned. The options must therefore outlive the local names bound here, and
    // the same holds for the commands below.
    auto [save, saveOpts] =
        newPolicyIDCommand("save <policy_id>", "Create or update the Policy Working Draft", runSave);
    save->longText = kSaveLong;
    save->example = kSaveExample;
    save->flags().addString(&saveOpts.content, "content", 0, "", "Working Draft content JSON file");
    save->flags().addString(&saveOpts.contentJSON, "content-json", 0, "", "Working Draft content JSON object");
    save->flags().addInt64(&saveOpts.expectedDraftRevision, "expected-draft-revision", 0, 0,
                           "expected Working Draft revision; use 0 to create");
    group->add(std::move(save));

    auto [compile, compileOpts] =
        newPolicyIDCommand("compile <policy_id>", "Authoritatively compile the exact Policy Working Draft", runCompile);
    compile->flags().addInt64(&compileOpts.expectedDraftRevision, "expected-draft-revision", 0, 0,
                              "exact Working Draft revision to compile");
    group->add(std::move(compile));

    group->add(newPolicyDraftTestCommand());

    auto [review, reviewOpts] = newPolicyIDCommand(
        "review <policy_id>", "Prepare and review the exact Working Draft publication candidate", runReview);
    review->longText = kReviewLong;
    review->example = kReviewExample;
    review->flags().addInt64(&reviewOpts.expectedDraftRevision, "expected-draft-revision", 0, 0,
                             "exact Working Draft revision to prepare");
    // The default of 0 is also a legal value, so checkRevisionGuards() asks whether this flag was
    // typed. The name registered here has to stay identical to the one it looks up, or every
    // review would be refused.
    review->flags().addInt64(&reviewOpts.expectedPolicyRevision, "expected-policy-revision", 0, 0,
                             "current Published Revision; use 0 before first publication");
    group->add(std::move(review));

    auto [publish, publishOpts] = newPolicyIDCommand(
        "publish <policy_id>", "Atomically publish the exact compiled Policy Working Draft", runPublish);
    publish->longText = kPublishLong;
    publish->flags().addInt64(&publishOpts.expectedDraftRevision, "expected-draft-revision", 0, 0,
                              "exact compiled Working Draft revision");
    publish->flags().addInt64(&publishOpts.expectedPolicyRevision, "expected-policy-revision", 0, 0,
                              "current published Policy revision");
    // Off by default, so a publish command copied without its last flag stops with a reminder to
    // review first.
    publish->flags().addBool(&publishOpts.confirm, "confirm", 0, false,
                             "confirm publication of the reviewed exact candidate");
    group->add(std::move(publish));

    auto [discard, discardOpts] = newPolicyIDCommand(
        "discard <policy_id>", "Discard the Policy Working Draft without changing published traffic", runDiscard);
    discard->flags().addInt64(&discardOpts.expectedDraftRevision, "expected-draft-revision", 0, 0,
                              "expected Working Draft revision");
    group->add(std::move(discard));
    return group;
}

}  // namespace zelk::commands
