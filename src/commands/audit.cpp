/*
 * Builds the audit command tree and runs its requests against the Control Plane. A leaf command
 * ties an options struct to its flags; its run function checks the options, turns them into a path
 * with a query, and prints the answer or saves it to a file. The Team list, tail and export read
 * one filter table, so a filter added there reaches their flags and their queries together. Checks
 * on timestamps and ids come before the request they belong to. Follow mode is the one path with
 * state: it carries a watch cursor from answer to answer and counts the events it has printed.
 */
#include "commands/audit.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "commands/shared/export_download.h"
#include "commands/shared/filters.h"
#include "commands/shared/id_completion.h"
#include "commands/shared/ids.h"
#include "commands/shared/path_segment.h"
#include "controlplane/client.h"
#include "controlplane/routines.h"
#include "output/write.h"
#include "util/rfc3339.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {
namespace {

using namespace std::chrono_literals;

// Used by the Team list and by tail without --follow. Follow mode does not use it, because it
// prints whole events as JSON lines.
const std::vector<std::string> kAuditColumns = {"id",        "timestamp",          "action",          "source_kind",
                                                "reason",    "client_instance_id", "api_instance_id", "decision",
                                                "request_id"};
// Account events show an outcome where Team events show a decision, and have no reason or instance
// columns.
const std::vector<std::string> kAccountAuditColumns = {"id",          "timestamp", "action",
                                                       "source_kind", "outcome",   "request_id"};

// Serves as the list path and, with an escaped id appended, as the path of a single event.
constexpr const char* kEventsPath = "/api/audit/events";
constexpr const char* kExportPath = "/api/audit/events/export";
// The base of three requests: the list itself, "/<id>" for one event, and "/export" for the
// download.
constexpr const char* kAccountEventsPath = "/api/account/audit-events";

// The filters of the Team lists and the Team export.
struct AuditFilters {
    std::string actorUserID;
    std::string action;
    std::string resourceType;
    std::string resourceID;
    // Not in either filter table, so it never becomes a query parameter; it goes to the Control
    // Plane helpers as an argument of its own.
    std::string owner;
    // The lists send it even when it is unchanged. The Team export has no flag for it and does not
    // read it.
    int64_t limit = 50;
    std::string clientID;
    std::string apiInstanceID;
    std::string adapterID;
    std::string decision;
    std::string requestID;
    std::string decisionID;
    std::string errorCode;
    std::string since;
    std::string until;
    std::string beforeTimestamp;
    // Valid only together with beforeTimestamp, which may also be given alone.
    std::string beforeID;
    std::string cursor;
};

// The filters that the lists and the export share: flag, query key, help and member.
constexpr TextFilter<AuditFilters> kSharedFilters[] = {
    {"client", "client_instance_id", &AuditFilters::clientID, "client id"},
    {"api-instance", "api_instance_id", &AuditFilters::apiInstanceID, "api instance id"},
    {"adapter", "adapter_id", &AuditFilters::adapterID, "adapter id"},
    {"decision", "decision", &AuditFilters::decision, "decision filter: allow, deny, or reply"},
    {"request-id", "request_id", &AuditFilters::requestID, "request id"},
    {"decision-id", "decision_id", &AuditFilters::decisionID, "policy decision id"},
    {"actor-user-id", "actor_user_id", &AuditFilters::actorUserID, "Exact actor user id filter"},
    {"action", "action", &AuditFilters::action, "Exact action filter"},
    {"resource-type", "resource_type", &AuditFilters::resourceType, "Exact resource type filter"},
    {"resource-id", "resource_id", &AuditFilters::resourceID, "Exact resource id filter"},
    {"error-code", "error_code", &AuditFilters::errorCode, "ZELK error code"},
    {"since", "since", &AuditFilters::since, "RFC3339 lower timestamp bound"},
    {"until", "until", &AuditFilters::until, "RFC3339 upper timestamp bound"},
};

// The paging flags of the lists.
constexpr TextFilter<AuditFilters> kPageFilters[] = {
    {"before-timestamp", "before_timestamp", &AuditFilters::beforeTimestamp,
     "RFC3339 cursor timestamp for the next page"},
    {"before-id", "before_id", &AuditFilters::beforeID, "audit event id cursor for the next page"},
    {"cursor", "cursor", &AuditFilters::cursor, "opaque audit cursor returned by the previous page"},
};

// The options of tail. Everything except the filters matters only with --follow; a plain tail
// makes one request and ignores interval and maxEvents.
struct TailOptions {
    AuditFilters filters;
    bool follow = false;
    // Has to be positive when following, since it is the pause between polls.
    std::chrono::nanoseconds interval = 2s;
    // Zero or less means no maximum. The count runs over the first window and all polls together,
    // not per response.
    int64_t maxEvents = 0;
};

// The id may arrive through the flag or as the positional argument, so this member can stay empty.
struct ShowOptions {
    std::string owner;
    std::string audit;
};

// Only the shared filters and the owner get flags here. The limit and page members inside filters
// keep their defaults, and runExport does not read them.
struct ExportOptions {
    AuditFilters filters;
    std::string format;
    std::string outputFile;
};

// Has no owner, because these events belong to the signed-in user; the requests pass an empty
// owner instead.
struct AccountOptions {
    int64_t limit = 50;
    std::string action;
    std::string since;
    std::string until;
    std::string cursor;
};

// Unlike the account list, an export has no limit and no cursor, but it can be narrowed to one API
// Key.
struct AccountExportOptions {
    std::string action;
    std::string since;
    std::string until;
    std::string apiKeyID;
    std::string format;
    std::string outputFile;
};

// Lets the checks below treat a value of nothing but whitespace like a flag that was not given.
bool blank(std::string_view s) { return text::trim(s).empty(); }

// Checks the flags in a fixed order and reports the first bad one. The bounds are parsed one by
// one and not compared with each other. Commands without page flags pass empty strings for the
// last two parameters.
Status validateAuditTimeFlags(std::string_view since, std::string_view until, std::string_view beforeTimestamp,
                              std::string_view beforeID) {
    // The names end up in the message, so a bad lower bound reads "audit since must be an RFC3339
    // timestamp".
    const std::pair<const char*, std::string_view> values[] = {
        {"since", since}, {"until", until}, {"before-timestamp", beforeTimestamp}};
    for (const auto& [name, value] : values) {
        if (blank(value)) continue;
        if (auto parsed = rfc3339::parse(value); !parsed) {
            return parsed.error().wrap(std::string("audit ") + name + " must be an RFC3339 timestamp");
        }
    }
    // The dependency runs one way: a timestamp without an id passes, an id without a timestamp is
    // an error.
    if (!blank(beforeID) && blank(beforeTimestamp)) {
        return Error("audit --before-timestamp is required with --before-id");
    }
    return {};
}

// Stops at the first id that validateOptionalCLIID rejects. The export passes an empty beforeID,
// as it does not page.
Status validateAuditIDFilters(std::string_view client, std::string_view apiInstance, std::string_view requestID,
                              std::string_view decisionID, std::string_view beforeID) {
    // Each name matches the flag spelling without its dashes, so keep the two in step when a flag
    // is renamed.
    const std::pair<const char*, std::string_view> ids[] = {{"client", client},
                                                            {"api-instance", apiInstance},
                                                            {"request-id", requestID},
                                                            {"decision-id", decisionID},
                                                            {"before-id", beforeID}};
    for (const auto& [name, value] : ids) {
        if (auto st = validateOptionalCLIID(name, value); !st) return st;
    }
    return {};
}

// The common path builder of list and tail. Both checks finish before anything is encoded, so a
// caller gets either a complete path or the first error. The owner is not part of the result and
// must be passed on separately.
Result<std::string> auditEventsPath(const AuditFilters& f) {
    if (auto st = validateAuditTimeFlags(f.since, f.until, f.beforeTimestamp, f.beforeID); !st) return st.error();
    if (auto st = validateAuditIDFilters(f.clientID, f.apiInstanceID, f.requestID, f.decisionID, f.beforeID); !st) {
        return st.error();
    }
    url::Values query;
    // Set without a condition, so the query is never empty and the "?" below always has something
    // after it.
    query["limit"] = {std::to_string(f.limit)};
    addFilterQuery<AuditFilters>(query, f, kSharedFilters);
    addFilterQuery<AuditFilters>(query, f, kPageFilters);
    return std::string(kEventsPath) + "?" + url::encodeValues(query);
}

// The events path with its page cursors replaced by the watch cursor; every filter and the
// limit stay.
std::string auditWatchPath(const std::string& eventsPath, const std::string& watchCursor) {
    // A path that does not parse comes back as it was given.
    auto parsed = url::parse(eventsPath);
    if (!parsed) return eventsPath;
    url::Values query = parsed->query();
    // Old page positions would compete with the watch cursor. runTail already refuses them with
    // --follow, and removing them here keeps this function independent of that check.
    query.erase("cursor");
    query.erase("before_timestamp");
    query.erase("before_id");
    // Assignment replaces any earlier value. With cursor "abc", "/api/audit/events?limit=50"
    // becomes "/api/audit/events?limit=50&watch_cursor=abc".
    query["watch_cursor"] = {watchCursor};
    return parsed->escapedPath() + "?" + url::encodeValues(query);
}

// The object elements of `items`, in the order received.
Json auditItemObjects(const Json& response) {
    // An answer whose items are missing or not an array gives an empty array rather than an error,
    // so a poll without events simply prints nothing.
    Json events = Json::array();
    auto items = response.find("items");
    if (items == response.end() || !items->is_array()) return events;
    for (const auto& item : *items) {
        if (item.is_object()) events.push_back(item);
    }
    return events;
}

// The service lists newest first; this is oldest first.
Json auditHTTPItemsChronological(const Json& response) {
    // Items received as [c, b, a] come out as [a, b, c]. Meant for answers of the plain list
    // request; followAudit does not apply it to watch answers.
    Json events = auditItemObjects(response);
    std::reverse(events.begin(), events.end());
    return events;
}

// Writes each event as soon as it is printed (a reader of a pipe sees it at once) and counts it.
// Returns whether a positive maximum has been reached.
Result<bool> writeAuditJSONLines(Context& ctx, const Json& events, int64_t& emitted, int64_t maxEvents) {
    // The counter belongs to the caller and keeps growing over several calls. With a maximum of 5
    // and 3 already emitted, a batch of 4 prints two events, returns true and leaves the last two
    // unprinted. An empty batch returns false.
    for (const auto& event : events) {
        if (auto st = output::writeJSONLine(ctx, event); !st) return st.error();
        ctx.out->flush();
        // Tested after the flush, because a buffered write to a closed pipe may not fail earlier.
        // Without this test, follow mode would go on polling with no one reading.
        if (!*ctx.out) return Error("write standard output: the stream is closed or full");
        ++emitted;
        if (maxEvents > 0 && emitted >= maxEvents) return true;
    }
    return false;
}

// The watch cursor counts only when it is a non-empty string.
std::string watchCursorOf(const Json& response) {
    // Missing, of another type and empty all give the same empty string, which followAudit treats
    // as an error.
    auto it = response.find("watch_cursor");
    if (it == response.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// A missing or non-boolean member counts as false, so in doubt the follow loop waits its interval
// instead of asking again at once.
bool hasMore(const Json& response) {
    auto it = response.find("has_more");
    return it != response.end() && it->is_boolean() && it->get<bool>();
}

// Fetches one page. To go on, the user passes the page flags, which auditEventsPath puts into the
// query.
Status runList(Context& ctx, const AuditFilters& f, const cli::Args&) {
    auto path = auditEventsPath(f);
    if (!path) return path.error();
    return controlplane::httpGetPathWithOwnerColumns(ctx, *path, f.owner, kAuditColumns);
}

// Prints the current window, then polls with the newest watch cursor. It returns success only when
// the maximum is reached; otherwise it runs until a request, a write or a missing cursor ends it
// with an error.
Status followAudit(Context& ctx, const controlplane::CLIHTTPClient& client, const std::string& eventsPath,
                   const TailOptions& o) {
    int64_t emitted = 0;
    auto first = client.get(eventsPath);
    if (!first) return first.error();
    // The first answer is an ordinary list, newest first, so it is reversed. Watch answers further
    // down are printed in the order received.
    auto reached = writeAuditJSONLines(ctx, auditHTTPItemsChronological(*first), emitted, o.maxEvents);
    if (!reached) return reached.error();
    // Comes before the cursor test, so a first window that already fills the maximum succeeds even
    // if the answer has no watch cursor.
    if (*reached) return {};
    std::string cursor = watchCursorOf(*first);
    if (cursor.empty()) return Error("audit follow response did not include a watch cursor");

    // Starts as false, so the first poll waits one interval after the initial window.
    bool morePending = false;
    for (;;) {
        // When the last answer said that more is waiting, the next request goes out without a
        // pause, which works through a backlog page by page.
        if (!morePending) ctx.sleep(o.interval);
        // Built from the original path each time, with only the latest cursor added.
        auto response = client.get(auditWatchPath(eventsPath, cursor));
        if (!response) return response.error();
        // Each poll answer needs a cursor, even one without events. It is checked first, so an
        // answer lacking it ends the command before its events are printed.
        std::string next = watchCursorOf(*response);
        if (next.empty()) return Error("audit follow response did not advance its watch cursor");
        cursor = std::move(next);
        reached = writeAuditJSONLines(ctx, auditItemObjects(*response), emitted, o.maxEvents);
        if (!reached) return reached.error();
        if (*reached) return {};
        morePending = hasMore(*response);
    }
}

// Without --follow this prints one document; with it, control passes to followAudit. The path is
// built first, so a bad filter is reported before a client is created.
Status runTail(Context& ctx, const TailOptions& o, const cli::Args&) {
    auto path = auditEventsPath(o.filters);
    if (!path) return path.error();
    auto client = controlplane::newCLIHTTPClientForTeamAuth(ctx, o.filters.owner, true);
    if (!client) return client.error();
    if (!o.follow) {
        auto response = client->get(*path);
        if (!response) return response.error();
        // Only the reordered items are passed on; other members of the answer, such as cursors,
        // are left out.
        return output::writeJSONWithHumanColumns(ctx, Json{{"items", auditHTTPItemsChronological(*response)}},
                                                 kAuditColumns);
    }
    // Zero or less would turn the follow loop into polling without a pause. It is checked only
    // here, so a plain tail accepts any interval.
    if (o.interval.count() <= 0) return Error("audit tail --interval must be positive");
    const AuditFilters& f = o.filters;
    // Looks at the filters after the path was built from them; the path is simply not used when
    // this fails.
    if (!f.cursor.empty() || !f.beforeTimestamp.empty() || !f.beforeID.empty()) {
        return Error("audit tail --follow starts from the current result window and cannot use pagination cursors");
    }
    return followAudit(ctx, *client, *path, o);
}

// The command allows at most one argument, hence index 0 as the only place to look besides the
// flag.
Status runShow(Context& ctx, const ShowOptions& o, const cli::Args& args) {
    auto id = idFromFlagOrArg("audit", o.audit, args, 0);
    if (!id) return id.error();
    // Escaping keeps the id within one path segment, even if it contains a slash.
    return controlplane::httpGetPathWithOwner(ctx, std::string(kEventsPath) + "/" + url::pathEscape(*id), o.owner);
}

// The match is exact: "CSV" and an empty string are both refused.
Status checkExportFormat(const std::string& format) {
    if (format != "csv" && format != "ndjson") return Error("format must be csv or ndjson");
    return {};
}

// The result of both audit exports.
Status downloadAuditExport(Context& ctx, const std::string& path, std::string_view owner,
                           const std::string& outputFile) {
    // The account export passes an empty owner here, the Team export the value of its owner flag.
    auto client = controlplane::newCLIHTTPClientForTeamAuth(ctx, owner, true);
    if (!client) return client.error();
    auto done = downloadExport(ctx, *client, path, outputFile);
    if (!done) return done.error();
    // The reported format comes from the content type of the answer, not from the flag. A type
    // containing "ndjson" is reported as ndjson, and anything else as csv.
    const bool ndjson = done->contentType.find("ndjson") != std::string::npos;
    // Truncation is reported only when the header value is exactly "true"; an absent or different
    // value reads as false.
    return output::writeJSON(ctx, Json{{"status", "downloaded"},
                                       {"format", ndjson ? "ndjson" : "csv"},
                                       {"truncated", done->truncatedHeader == "true"},
                                       {"output_file", done->outputFile}});
}

// All checks, including those of output file and format, finish before downloadAuditExport creates
// a client, so a wrong flag causes no download.
Status runExport(Context& ctx, const ExportOptions& o, const cli::Args&) {
    const AuditFilters& f = o.filters;
    if (auto st = validateAuditTimeFlags(f.since, f.until, "", ""); !st) return st;
    if (auto st = validateAuditIDFilters(f.clientID, f.apiInstanceID, f.requestID, f.decisionID, ""); !st) return st;
    url::Values query;
    addFilterQuery<AuditFilters>(query, f, kSharedFilters);
    std::string path = kExportPath;
    // Unlike the lists, the export sends no limit, so the query can be empty; the "?" is added
    // only when there is a filter.
    if (!query.empty()) path += "?" + url::encodeValues(query);

    if (blank(o.outputFile)) return Error("audit export requires --output-file");
    if (auto st = checkExportFormat(o.format); !st) return st;
    // The format always comes last, after the sorted filters.
    path += (path.find('?') != std::string::npos ? "&" : "?");
    // With no filters the path ends in "?format=csv"; with an action filter it ends in
    // "?action=x&format=csv".
    path += "format=" + url::queryEscape(o.format);
    return downloadAuditExport(ctx, path, f.owner, o.outputFile);
}

// Builds its query by hand, because its options are not an AuditFilters and the filter tables do
// not fit them. Empty options are left out, while the limit is always sent.
Status runAccount(Context& ctx, const AccountOptions& o, const cli::Args&) {
    if (auto st = validateAuditTimeFlags(o.since, o.until, "", ""); !st) return st;
    url::Values query;
    query["limit"] = {std::to_string(o.limit)};
    if (!o.action.empty()) query["action"] = {o.action};
    if (!o.since.empty()) query["since"] = {o.since};
    if (!o.until.empty()) query["until"] = {o.until};
    if (!o.cursor.empty()) query["cursor"] = {o.cursor};
    // The empty owner marks a request that is not about a chosen Team.
    return controlplane::httpGetPathWithOwnerColumns(
        ctx, std::string(kAccountEventsPath) + "?" + url::encodeValues(query), "", kAccountAuditColumns);
}

// The command is declared with exactly one argument, so args[0] exists whenever this runs.
Status runAccountShow(Context& ctx, const cli::NoOptions&, const cli::Args& args) {
    // The id becomes part of the path, so it is checked before the request is built.
    if (auto st = checkPathSegmentID("audit event", args[0]); !st) return st;
    return controlplane::httpGetPathWithOwner(ctx, std::string(kAccountEventsPath) + "/" + url::pathEscape(args[0]),
                                              "");
}

// Follows the same order as the Team export: timestamps, output file, format, then the download.
Status runAccountExport(Context& ctx, const AccountExportOptions& o, const cli::Args&) {
    if (auto st = validateAuditTimeFlags(o.since, o.until, "", ""); !st) return st;
    if (o.outputFile.empty()) return Error("audit account export requires --output-file");
    if (auto st = checkExportFormat(o.format); !st) return st;
    url::Values query;
    // Here the format goes into the query map like any filter. Since it is always present, the
    // path below can contain a fixed "?".
    query["format"] = {o.format};
    if (!o.action.empty()) query["action"] = {o.action};
    if (!o.since.empty()) query["since"] = {o.since};
    if (!o.until.empty()) query["until"] = {o.until};
    // The flag is called --api-key, but the query key is api_key_id.
    if (!o.apiKeyID.empty()) query["api_key_id"] = {o.apiKeyID};
    return downloadAuditExport(ctx, std::string(kAccountEventsPath) + "/export?" + url::encodeValues(query), "",
                               o.outputFile);
}

// The filters every Team export and list shares.
void addAuditListFlags(cli::Command& cmd, AuditFilters& f) {
    // Used by list and tail. The Team export adds kSharedFilters itself, as it takes neither a
    // limit nor page cursors. The flags keep pointers into f, so f must be the object returned by
    // bindOptions, or a member of it, and not a local copy.
    addOwnerFlag(cmd, &f.owner);
    auto& flags = cmd.flags();
    flags.addInt64(&f.limit, "limit", 0, 50, "max audit events");
    addFilterFlags<AuditFilters>(flags, f, kSharedFilters);
    addFilterFlags<AuditFilters>(flags, f, kPageFilters);
}

std::unique_ptr<cli::Command> newAuditListCommand() {
    auto cmd = cli::newCommand("list", "List audit events with filters", cli::noArgs());
    cmd->aliases = {"ls"};
    cmd->longText =
        "List audit events of the selected Team, newest first.\n\n"
        "Narrow troubleshooting output with --client, --api-instance, --decision, --request-id, --since and --until.";
    // runList takes a plain AuditFilters, so the bound options can be handed straight to the flag
    // helper.
    addAuditListFlags(*cmd, cli::bindOptions(*cmd, runList));
    return cmd;
}

std::unique_ptr<cli::Command> newAuditTailCommand() {
    auto cmd = cli::newCommand("tail", "Print recent audit events chronologically", cli::noArgs());
    // The alias only gives the command a second name; polling still depends on the --follow flag.
    cmd->aliases = {"follow"};
    cmd->longText =
        "Print matching audit events in chronological order. With --follow, poll for new events and emit each event "
        "as it appears.";
    auto& opts = cli::bindOptions(*cmd, runTail);
    addAuditListFlags(*cmd, opts.filters);
    auto& flags = cmd->flags();
    flags.addBool(&opts.follow, "follow", 0, false, "poll for new audit events and emit JSON lines");
    // The default appears here and in TailOptions, so change both together.
    flags.addDuration(&opts.interval, "interval", 0, 2s, "poll interval for --follow");
    flags.addInt64(&opts.maxEvents, "max-events", 0, 0, "exit after emitting this many events in --follow mode");
    return cmd;
}

std::unique_ptr<cli::Command> newAuditShowCommand() {
    // The argument is optional because --audit can supply the id instead.
    auto cmd = cli::newCommand("show <audit_event_id>", "Show one audit event", cli::maximumNArgs(1));
    completeIDArguments(*cmd, {IDList::AuditEvents});
    cmd->aliases = {"get"};
    auto& opts = cli::bindOptions(*cmd, runShow);
    addOwnerFlag(*cmd, &opts.owner);
    cmd->flags().addString(&opts.audit, "audit", 0, "", "audit event id");
    return cmd;
}

std::unique_ptr<cli::Command> newAuditExportCommand() {
    auto cmd = cli::newCommand("export", "Export matching immutable Audit Logs as CSV or NDJSON", cli::noArgs());
    cmd->longText =
        "Download a bounded chronological CSV or NDJSON snapshot of the matching Team Audit Logs into a new file.\n\n"
        "Audit Logs are immutable and cannot be cleared through ZELK.";
    auto& opts = cli::bindOptions(*cmd, runExport);
    addOwnerFlag(*cmd, &opts.filters.owner);
    auto& flags = cmd->flags();
    // The default passes checkExportFormat. The output file below starts empty, and runExport, not
    // the flag, makes it mandatory.
    flags.addString(&opts.format, "format", 0, "csv", "export format: csv or ndjson");
    flags.addString(&opts.outputFile, "output-file", 0, "", "new output file (must not already exist)");
    addFilterFlags<AuditFilters>(flags, opts.filters, kSharedFilters);
    return cmd;
}

std::unique_ptr<cli::Command> newAuditAccountShowCommand() {
    // This command has no flags of its own, so the run function is passed directly instead of
    // through bindOptions.
    auto cmd = cli::newCommand("show <audit_event_id>", "Show one personal account security event", cli::exactArgs(1),
                               runAccountShow);
    completeIDArguments(*cmd, {IDList::AccountAuditEvents});
    cmd->aliases = {"get"};
    return cmd;
}

std::unique_ptr<cli::Command> newAuditAccountExportCommand() {
    auto cmd = cli::newCommand("export", "Export personal account security events", cli::noArgs());
    auto& opts = cli::bindOptions(*cmd, runAccountExport);
    auto& flags = cmd->flags();
    flags.addString(&opts.action, "action", 0, "", "exact action filter");
    flags.addString(&opts.since, "since", 0, "", "RFC3339 lower bound");
    flags.addString(&opts.until, "until", 0, "", "RFC3339 upper bound");
    flags.addString(&opts.apiKeyID, "api-key", 0, "", "target API Key id");
    flags.addString(&opts.format, "format", 0, "csv", "export format: csv or ndjson");
    flags.addString(&opts.outputFile, "output-file", 0, "", "new output file (must not already exist)");
    return cmd;
}

// Itself a list, and the parent of show and export.
std::unique_ptr<cli::Command> newAuditAccountCommand() {
    auto cmd = cli::newCommand("account", "List personal account security audit events", cli::noArgs());
    cmd->longText = "List immutable personal session, API Key, and settings activity for the authenticated user.";
    auto& opts = cli::bindOptions(*cmd, runAccount);
    auto& flags = cmd->flags();
    flags.addInt64(&opts.limit, "limit", 0, 50, "max account security events");
    flags.addString(&opts.action, "action", 0, "", "exact action filter");
    flags.addString(&opts.since, "since", 0, "", "RFC3339 lower timestamp bound");
    flags.addString(&opts.until, "until", 0, "", "RFC3339 upper timestamp bound");
    flags.addString(&opts.cursor, "cursor", 0, "", "opaque cursor returned by the previous page");
    cmd->add(newAuditAccountShowCommand());
    cmd->add(newAuditAccountExportCommand());
    return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> newAuditCommand() {
    auto cmd = cli::newGroup("audit", "Inspect Control Plane audit events");
    cmd->longText =
        "Inspect the audit events of the selected Team and of your own account.\n\n"
        "Audit events are durable evidence of Control Plane changes and authorization decisions. They are separate "
        "from the request access logs of proxied traffic (see zelk access-log).";
    // The children are created when the callback runs, not here. It captures nothing, so it does
    // not depend on locals of this function.
    cmd->addChildrenLater([](cli::Command& parent) {
        parent.add(newAuditListCommand());
        parent.add(newAuditTailCommand());
        parent.add(newAuditShowCommand());
        parent.add(newAuditExportCommand());
        parent.add(newAuditAccountCommand());
    });
    return cmd;
}

}  // namespace zelk::commands
