/*
 * Builds the access-log command group: listing events, showing one event or one request's
 * timeline, traffic analytics, and exports. Each new...Command function binds flags to an options
 * struct and names a run function, which checks its input, builds an API path or JSON body and
 * hands it to the control plane helpers. The list and export create share one filter struct and
 * one filter table, so a row added there reaches both. Most responses go straight to the shared
 * writers; the request timeline alone is reshaped here for human output.
 */
#include "commands/access_log.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/shared/export_download.h"
#include "commands/shared/filters.h"
#include "commands/shared/id_completion.h"
#include "commands/shared/ids.h"
#include "controlplane/client.h"
#include "controlplane/routines.h"
#include "domain/ids.h"
#include "json/exact_int.h"
#include "json/members.h"
#include "output/document.h"
#include "output/style.h"
#include "output/write.h"
#include "util/rfc3339.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {

// Blank values count as not given, so export create can pass empty strings for the two paging
// values it lacks. The first malformed timestamp is reported under its flag name.
Status validateAccessLogTimeFlags(std::string_view since, std::string_view until, std::string_view beforeTimestamp,
                                  std::string_view beforeID) {
    const std::pair<const char*, std::string_view> values[] = {
        {"since", since}, {"until", until}, {"before-timestamp", beforeTimestamp}};
    for (const auto& [name, value] : values) {
        if (text::trim(value).empty()) continue;
        if (auto parsed = rfc3339::parse(value); !parsed) {
            return parsed.error().wrap(std::string("access-log ") + name + " must be an RFC3339 timestamp");
        }
    }
    // The id only refines a position given by the timestamp, so it is refused alone, while
    // --before-timestamp without --before-id passes.
    if (!text::trim(beforeID).empty() && text::trim(beforeTimestamp).empty()) {
        return Error("access-log --before-timestamp is required with --before-id");
    }
    return {};
}

namespace {

// Columns that runList asks for, in display order.
const std::vector<std::string> kAccessLogColumns = {"id",         "timestamp", "request_id", "event_category",
                                                    "adapter_id", "action",    "decision",   "upstream_status"};
const std::vector<std::string> kAccessLogExportColumns = {
    "id", "status", "format", "since", "until", "row_count", "object_bytes", "expires_at", "failure_reason"};
// These names must match the keys of the row objects built in writeAccessLogRequestTimeline.
const std::vector<std::string> kTimelineColumns = {"phase", "result", "http_status", "detail", "timestamp"};

constexpr const char* kExportsPath = "/api/access-log/exports";

// The filters of the list and of export create.
struct AccessLogFilters {
    std::string sourceIP;
    std::string countryCode;
    std::string method;
    std::string zelkStatus;
    std::string upstreamStatus;
    std::string resourceType;
    std::string resourceFingerprint;
    std::string action;
    // Not part of the filter tables: the owner travels as a separate argument of the request
    // helpers, never as a query value or body member set here.
    std::string owner;
    // newListCommand passes the same 50 as the flag default, so change the two together.
    int64_t limit = 50;
    std::string clientID;
    std::string apiInstanceID;
    std::string adapterID;
    std::string eventCategory;
    std::string decision;
    std::string statusClass;
    std::string requestID;
    std::string decisionID;
    std::string errorCode;
    std::string since;
    std::string until;
    std::string beforeTimestamp;
    std::string beforeID;
    std::string cursor;
    // Kept out of the filter tables because accessLogEventsPath normalizes it and may replace it
    // before it goes into the query.
    std::string view;
};

// The filters that the list and export create share: flag, query key or body member, help (on
// export create where it differs) and member.
constexpr TextFilter<AccessLogFilters> kSharedFilters[] = {
    {"client", "client_instance_id", &AccessLogFilters::clientID, "client id"},
    {"api-instance", "api_instance_id", &AccessLogFilters::apiInstanceID, "api instance id"},
    {"adapter", "adapter_id", &AccessLogFilters::adapterID, "adapter id"},
    {"event-category", "event_category", &AccessLogFilters::eventCategory, "access log event category",
     "Access Log event category"},
    {"decision", "decision", &AccessLogFilters::decision, "decision filter: allow, deny, or reply", "decision filter"},
    {"source-ip", "source_ip", &AccessLogFilters::sourceIP, "Exact source ip filter"},
    {"country-code", "country_code", &AccessLogFilters::countryCode, "Exact country code filter"},
    {"method", "method", &AccessLogFilters::method, "Exact method filter"},
    {"zelk-status", "zelk_status", &AccessLogFilters::zelkStatus, "Exact zelk status filter"},
    {"upstream-status", "upstream_status", &AccessLogFilters::upstreamStatus, "Exact upstream status filter"},
    {"resource-type", "resource_type", &AccessLogFilters::resourceType, "Exact resource type filter"},
    {"resource-fingerprint", "resource_fingerprint", &AccessLogFilters::resourceFingerprint,
     "Exact resource fingerprint filter"},
    {"action", "action", &AccessLogFilters::action, "Exact action filter"},
    {"status-class", "status_class", &AccessLogFilters::statusClass, "upstream/ZELK status class", "status class"},
    {"request-id", "request_id", &AccessLogFilters::requestID, "request id"},
    {"decision-id", "decision_id", &AccessLogFilters::decisionID, "policy decision id", "Policy Decision id"},
    {"error-code", "error_code", &AccessLogFilters::errorCode, "ZELK error code"},
    {"since", "since", &AccessLogFilters::since, "RFC3339 lower timestamp bound"},
    {"until", "until", &AccessLogFilters::until, "RFC3339 upper timestamp bound"},
};

// The paging flags of the list.
constexpr TextFilter<AccessLogFilters> kPageFilters[] = {
    {"before-timestamp", "before_timestamp", &AccessLogFilters::beforeTimestamp,
     "RFC3339 cursor timestamp for the next page"},
    {"before-id", "before_id", &AccessLogFilters::beforeID, "access log event id cursor for the next page"},
    {"cursor", "cursor", &AccessLogFilters::cursor, "opaque access log cursor returned by the previous page"},
};

// Export create uses the owner and the shared filters only. The limit, paging and view members
// stay at their defaults and are not read.
struct ExportCreateOptions {
    AccessLogFilters filters;
    std::string format;
};

struct ShowOptions {
    std::string owner;
    std::string event;
};

struct RequestOptions {
    std::string owner;
    std::string requestID;
    // Matches the flag default given in newRequestCommand; both need the same change.
    int64_t limit = 200;
};

struct AnalyticsOptions {
    std::string owner;
    std::string countryCode;
    // Has no default of its own. The "24h" comes from the flag registration, and runAnalytics
    // refuses an empty window.
    std::string window;
};

struct ExportListOptions {
    std::string owner;
    int64_t limit = 20;
};

struct OwnerOptions {
    std::string owner;
};

struct ExportDownloadOptions {
    std::string owner;
    std::string outputFile;
};

// Whitespace alone counts as not given, the same test that the time checks apply.
bool blank(std::string_view s) { return text::trim(s).empty(); }

// A blank id passes, because --before-id is optional. Anything else is trimmed and must be valid
// for the access log event kind.
Status validateAccessLogEventID(std::string_view id) {
    if (blank(id)) return {};
    if (auto st = domain::validateID(domain::IDKind::AccessLogEvent, text::trim(id)); !st) {
        return st.error().wrap("access-log event id is invalid");
    }
    return {};
}

// The first bad id ends the check, and the flag name paired with it goes to the validator. The
// paging id is an access log event id, so it has a check of its own; export create passes it
// empty.
Status validateAccessLogIDFilters(std::string_view client, std::string_view apiInstance, std::string_view requestID,
                                  std::string_view decisionID, std::string_view beforeID) {
    const std::pair<const char*, std::string_view> ids[] = {
        {"client", client}, {"api-instance", apiInstance}, {"request-id", requestID}, {"decision-id", decisionID}};
    for (const auto& [name, value] : ids) {
        if (auto st = validateOptionalCLIID(name, value); !st) return st;
    }
    return validateAccessLogEventID(beforeID);
}

// Checks everything before building the path, so invalid filters fail without a request. The view
// is matched without regard to case or surrounding spaces, and an empty one means "requests".
Result<std::string> accessLogEventsPath(const AccessLogFilters& f) {
    if (auto st = validateAccessLogTimeFlags(f.since, f.until, f.beforeTimestamp, f.beforeID); !st) return st.error();
    if (auto st = validateAccessLogIDFilters(f.clientID, f.apiInstanceID, f.requestID, f.decisionID, f.beforeID); !st) {
        return st.error();
    }
    std::string view = text::toLower(text::trim(f.view));
    if (view.empty()) view = "requests";
    if (view != "requests" && view != "events") return Error("access-log --view must be requests or events");
    // Stage categories exist only among events.
    if (!f.eventCategory.empty() && view == "requests") view = "events";

    // Limit and view are set on every request, the other keys through the two filter tables. With
    // --event-category rate_limit and the default view, the query asks for view=events, because
    // the line above has already switched it.
    url::Values query;
    query["limit"] = {std::to_string(f.limit)};
    query["view"] = {view};
    addFilterQuery<AccessLogFilters>(query, f, kSharedFilters);
    addFilterQuery<AccessLogFilters>(query, f, kPageFilters);
    return "/api/access-log/events?" + url::encodeValues(query);
}

// The helpers below take an empty result as a missing member and move on to their next choice or
// fallback.
std::string humanMember(const Json& object, const char* key) { return output::humanValue(memberOrNull(object, key)); }

// Several categories can share a phase: both policy_decision and rate_limit give "Policy
// decision". A blank category gives "Request event", and an unlisted one is shown with spaces for
// underscores, so "cache_hit" would read "cache hit".
std::string accessLogPhaseName(const std::string& category) {
    static const std::vector<std::pair<std::string_view, const char*>> phases = {
        {"request_received", "Request received"},
        {"policy_decision", "Policy decision"},
        {"rate_limit", "Policy decision"},
        {"policy_error", "Policy error"},
        {"reply_result", "ZELK reply"},
        {"secret_resolve", "Credential release"},
        {"credential_error", "Credential release"},
        {"upstream_result", "Upstream response"},
        {"proxy_error", "Request handling"}};
    const std::string key = text::trim(category);
    if (key.empty()) return "Request event";
    for (const auto& [name, phase] : phases) {
        if (name == key) return phase;
    }
    // Reached only for categories outside the table, so a new kind of event still gets a readable
    // label without a change here.
    std::string shown = category;
    std::replace(shown.begin(), shown.end(), '_', ' ');
    return shown;
}

// The order of the keys is the precedence: an event with both a decision and an error code shows
// the decision. "observed" stands in when none of the three has text.
std::string accessLogEventResult(const Json& event) {
    for (const char* key : {"decision", "error_code", "reason"}) {
        std::string v = humanMember(event, key);
        if (!v.empty()) return v;
    }
    return "observed";
}

// The upstream status wins over the ZELK one. An event with upstream 502 and ZELK 200 shows
// "Upstream 502"; a value that does not come out positive is passed over, and with neither the
// result is "N/A".
std::string accessLogHTTPStatus(const Json& event) {
    if (int64_t upstream = positiveTruncatedInt64(memberOrNull(event, "upstream_status")); upstream > 0) {
        return "Upstream " + std::to_string(upstream);
    }
    if (int64_t zelk = positiveTruncatedInt64(memberOrNull(event, "zelk_status")); zelk > 0) {
        return "ZELK " + std::to_string(zelk);
    }
    return "N/A";
}

// Joins the members that have text in this fixed order, for example "adapter=a1 action=read"; the
// others leave no empty label behind.
std::string accessLogEventDetail(const Json& event) {
    std::vector<std::string> parts;
    for (const auto& [key, label] : {std::pair{"binding_alias", "binding"}, std::pair{"adapter_id", "adapter"},
                                     std::pair{"action", "action"}, std::pair{"resource_type", "resource"}}) {
        std::string v = humanMember(event, key);
        if (!v.empty()) parts.push_back(std::string(label) + "=" + v);
    }
    return parts.empty() ? "N/A" : text::join(parts, " ");
}

// The value when it is an object, else an empty one.
Json objectMap(const Json& value) { return value.is_object() ? value : Json::object(); }

// Takes the whole Result, so a failed request is returned here before anything is printed. Quiet
// mode is tested before JSON and therefore silences both forms. JSON output writes the response as
// received; the steps after it apply to human output only.
Status writeAccessLogRequestTimeline(Context& ctx, const Result<Json>& response) {
    if (!response) return response.error();
    if (ctx.flags.quiet) return {};
    if (output::cliOutputJSON(ctx)) return output::writeJSON(ctx, *response);
    if (auto st = output::validateCLIOutput(ctx); !st) return st;

    const Json& items = memberOrNull(*response, "items");
    // A missing or non-array "items" is treated as an empty list and leads to the "No events
    // found" summary instead of a failure.
    const Json list = items.is_array() ? items : Json::array();
    std::ostringstream w;
    w << output::render(ctx, output::titleStyle, "Request evidence") << "\n";
    std::string requestID = humanMember(*response, "request_id");
    output::writeAdapterLine(ctx, w, "Request ID", blank(requestID) ? "N/A" : requestID);
    if (!list.empty()) {
        // The last item supplies the outcome, status and latency of the whole request. Nothing
        // here sorts the list, so the summary depends on the response ending with the final event.
        const Json terminal = objectMap(list.back());
        output::writeAdapterLine(ctx, w, "Outcome", accessLogEventResult(terminal));
        output::writeAdapterLine(ctx, w, "HTTP response", accessLogHTTPStatus(terminal));
        // The line is left out when the latency is absent or not positive, rather than showing "0
        // ms".
        if (int64_t latency = positiveTruncatedInt64(memberOrNull(terminal, "latency_ms")); latency > 0) {
            output::writeAdapterLine(ctx, w, "Total latency", std::to_string(latency) + " ms");
        }
    } else {
        output::writeAdapterLine(ctx, w, "Outcome", "No events found");
        output::writeAdapterLine(ctx, w, "HTTP response", "N/A");
    }
    w << "\n" << output::render(ctx, output::sectionStyle, "Phases:") << "\n";
    // The summary must be written before the table writer runs, since that writer produces its own
    // output. If this write fails, the table is not attempted.
    if (auto st = output::writeText(*ctx.out, w.str(), "standard output"); !st) return st;

    Json phases = Json::array();
    for (const auto& item : list) {
        // An item that is not an object becomes an empty one, so it still gets a row and the
        // helpers can look up members in it.
        const Json event = objectMap(item);
        // One row per event in response order, without merging: two events in the same phase give
        // two rows.
        phases.push_back({{"phase", accessLogPhaseName(humanMember(event, "event_category"))},
                          {"result", accessLogEventResult(event)},
                          {"http_status", accessLogHTTPStatus(event)},
                          {"detail", accessLogEventDetail(event)},
                          {"timestamp", memberOrNull(event, "timestamp")}});
    }
    return output::writeHumanItemsWithColumns(ctx, phases, kTimelineColumns);
}

// The path builder does all the validation, so its error is returned before a request is made.
Status runList(Context& ctx, const AccessLogFilters& f, const cli::Args&) {
    auto path = accessLogEventsPath(f);
    if (!path) return path.error();
    return controlplane::httpGetPathWithOwnerColumns(ctx, *path, f.owner, kAccessLogColumns);
}

// The id comes from --event or the first argument. It is validated first and then escaped as a
// single path segment.
Status runShow(Context& ctx, const ShowOptions& o, const cli::Args& args) {
    auto id = idFromFlagOrArg("access-log", o.event, args, 0);
    if (!id) return id.error();
    if (auto st = validateAccessLogEventID(*id); !st) return st;
    return controlplane::httpGetPathWithOwner(ctx, "/api/access-log/events/" + url::pathEscape(*id), o.owner);
}

Status runRequest(Context& ctx, const RequestOptions& o, const cli::Args& args) {
    auto id = idFromFlagOrArg("request-id", o.requestID, args, 0);
    if (!id) return id.error();
    const std::string path = "/api/access-log/requests/" + url::pathEscape(*id) + "?limit=" + std::to_string(o.limit);
    // The response goes in unchecked, because the timeline writer begins by returning its error.
    return writeAccessLogRequestTimeline(ctx, controlplane::httpGetPathWithOwnerRaw(ctx, path, o.owner));
}

// The window is trimmed, then compared exactly: " 7d " is accepted as 7d, while "7D" or "48h" is
// refused before any request.
Status runAnalytics(Context& ctx, const AnalyticsOptions& o, const cli::Args&) {
    const std::string window = text::trim(o.window);
    if (window != "1h" && window != "24h" && window != "7d") {
        return Error("access-log analytics --window must be 1h, 24h, or 7d");
    }
    std::string path = "/api/analytics/overview?window=" + url::queryEscape(window);
    // The country code is added only when set, so without it the summary is not narrowed by
    // country.
    if (!o.countryCode.empty()) path += "&country_code=" + url::queryEscape(o.countryCode);
    return controlplane::httpGetPathWithOwner(ctx, path, o.owner);
}

// Accepts the bare, lower-case names only. runExportCreate adds the "_gzip" suffix itself, so
// "csv_gzip" is refused as input.
Status checkExportFormat(const std::string& format) {
    if (format != "csv" && format != "ndjson") return Error("format must be csv or ndjson");
    return {};
}

// Runs the same time and id checks as the list, with empty paging values, so that bad filters fail
// before an export is queued.
Status runExportCreate(Context& ctx, const ExportCreateOptions& o, const cli::Args&) {
    const AccessLogFilters& f = o.filters;
    if (auto st = validateAccessLogTimeFlags(f.since, f.until, "", ""); !st) return st;
    if (auto st = validateAccessLogIDFilters(f.clientID, f.apiInstanceID, f.requestID, f.decisionID, ""); !st) {
        return st;
    }
    if (auto st = checkExportFormat(o.format); !st) return st;
    // The API value names the compression too: "csv" is sent as "csv_gzip".
    Json body = {{"format", o.format + "_gzip"}};
    // The body carries the values trimmed.
    for (const auto& filter : kSharedFilters) {
        // Reads each value through the table's member pointer, so the body uses the same key names
        // as the list query. A value that is blank after trimming is left out of the body.
        std::string trimmed = text::trim(f.*filter.member);
        if (!trimmed.empty()) body[filter.key] = trimmed;
    }
    return output::writeHTTPJSON(ctx, controlplane::httpPostPathWithOwner(ctx, kExportsPath, body, f.owner));
}

Status runExportList(Context& ctx, const ExportListOptions& o, const cli::Args&) {
    // The limit is a number, so it can be joined to the query without escaping.
    return controlplane::httpGetPathWithOwnerColumns(
        ctx, std::string(kExportsPath) + "?limit=" + std::to_string(o.limit), o.owner, kAccessLogExportColumns);
}

// Unlike the event id check, this one has no exemption for a blank id, because the show and
// download commands require the argument.
Status validateExportID(const std::string& id) {
    if (auto st = domain::validateID(domain::IDKind::AccessLogExport, id); !st) {
        return st.error().wrap("Access Log export id is invalid");
    }
    return {};
}

// args[0] can be read without a size check because newExportShowCommand demands exactly one
// argument.
Status runExportShow(Context& ctx, const OwnerOptions& o, const cli::Args& args) {
    if (auto st = validateExportID(args[0]); !st) return st;
    return controlplane::httpGetPathWithOwner(ctx, std::string(kExportsPath) + "/" + url::pathEscape(args[0]), o.owner);
}

// The id and output file are checked before the client is created, so a mistake in either costs no
// request. As in runExportShow, exactArgs(1) guarantees args[0].
Status runExportDownload(Context& ctx, const ExportDownloadOptions& o, const cli::Args& args) {
    const std::string& id = args[0];
    if (auto st = validateExportID(id); !st) return st;
    if (blank(o.outputFile)) return Error("access-log export download requires --output-file");
    auto client = controlplane::newCLIHTTPClientForTeamAuth(ctx, o.owner, true);
    if (!client) return client.error();
    auto done =
        downloadExport(ctx, *client, std::string(kExportsPath) + "/" + url::pathEscape(id) + "/download", o.outputFile);
    if (!done) return done.error();
    // Reached only after the download has succeeded. The file name comes from the download result
    // rather than from the flag, and this status is written as JSON.
    return output::writeJSON(ctx, Json{{"status", "downloaded"}, {"export_id", id}, {"output_file", done->outputFile}});
}

std::unique_ptr<cli::Command> newListCommand() {
    auto cmd = cli::newCommand("list", "List request outcomes or stage events with filters", cli::noArgs());
    cmd->aliases = {"ls"};
    cmd->longText =
        "List one terminal outcome per proxied request by default. Use --view events to see every stage event "
        "(Policy, credential-resolution and upstream stages).\n\n"
        "Narrow the list with --client, --api-instance, --adapter, --event-category, --decision, --status-class, "
        "--request-id, --since and --until.";
    // Must stay a reference. The flags below store their values through addresses inside this
    // object, and a copy would collect them where runList never looks.
    auto& f = cli::bindOptions(*cmd, runList);
    addOwnerFlag(*cmd, &f.owner);
    auto& flags = cmd->flags();
    flags.addInt64(&f.limit, "limit", 0, 50, "max access log events");
    addFilterFlags<AccessLogFilters>(flags, f, kSharedFilters);
    // Only the list registers the paging filters; export create takes the shared table alone.
    addFilterFlags<AccessLogFilters>(flags, f, kPageFilters);
    flags.addString(&f.view, "view", 0, "requests", "list view: requests or events");
    return cmd;
}

std::unique_ptr<cli::Command> newShowCommand() {
    // At most one argument instead of exactly one, because the id can also be given with --event.
    auto cmd = cli::newCommand("show <access_log_event_id>", "Show one access log event", cli::maximumNArgs(1));
    completeIDArguments(*cmd, {IDList::AccessLogEvents});
    cmd->aliases = {"get"};
    auto& o = cli::bindOptions(*cmd, runShow);
    addOwnerFlag(*cmd, &o.owner);
    cmd->flags().addString(&o.event, "event", 0, "", "access log event id");
    return cmd;
}

std::unique_ptr<cli::Command> newRequestCommand() {
    // The argument is optional here as well, since --request-id can supply the id.
    auto cmd =
        cli::newCommand("request <request_id>", "Show the access log timeline for one request", cli::maximumNArgs(1));
    cmd->longText =
        "Show up to --limit retained access log events for one request, ordered as a troubleshooting timeline.\n\n"
        "Human output groups available events into named phases such as Policy decision,\n"
        "Credential release, and Upstream response. Missing phases are omitted because\n"
        "the event may not have been emitted, retained, or included within the limit. A\n"
        "phase without an HTTP response status displays N/A. JSON output preserves the\n"
        "Control Plane response without deriving phases.";
    auto& o = cli::bindOptions(*cmd, runRequest);
    addOwnerFlag(*cmd, &o.owner);
    cmd->flags().addString(&o.requestID, "request-id", 0, "", "request id");
    cmd->flags().addInt64(&o.limit, "limit", 0, 200, "max access log events in the request timeline");
    return cmd;
}

std::unique_ptr<cli::Command> newAnalyticsCommand() {
    auto cmd = cli::newCommand("analytics", "Summarize Team request traffic in fixed time buckets", cli::noArgs());
    auto& o = cli::bindOptions(*cmd, runAnalytics);
    addOwnerFlag(*cmd, &o.owner);
    cmd->flags().addString(&o.countryCode, "country-code", 0, "", "Exact ISO country code");
    // This default is what makes a plain call work, as runAnalytics accepts only the three named
    // windows.
    cmd->flags().addString(&o.window, "window", 0, "24h", "fixed analytics window: 1h, 24h, or 7d");
    return cmd;
}

std::unique_ptr<cli::Command> newExportCreateCommand() {
    auto cmd = cli::newCommand("create", "Queue a gzip CSV or NDJSON Access Log export", cli::noArgs());
    auto& o = cli::bindOptions(*cmd, runExportCreate);
    auto& f = o.filters;
    auto& flags = cmd->flags();
    // The default must be one of the names checkExportFormat accepts, or create would fail without
    // --format.
    flags.addString(&o.format, "format", 0, "ndjson", "export format: csv or ndjson (gzip compressed)");
    addOwnerFlag(*cmd, &f.owner);
    // The last argument selects the export wording for filters that have a second help text in
    // kSharedFilters; the remaining filters use the same help as the list.
    addFilterFlags<AccessLogFilters>(flags, f, kSharedFilters, true);
    return cmd;
}

std::unique_ptr<cli::Command> newExportListCommand() {
    auto cmd = cli::newCommand("list", "List Access Log exports", cli::noArgs());
    cmd->aliases = {"ls"};
    auto& o = cli::bindOptions(*cmd, runExportList);
    addOwnerFlag(*cmd, &o.owner);
    // The same default as in ExportListOptions; keep both at one value.
    cmd->flags().addInt64(&o.limit, "limit", 0, 20, "maximum exports");
    return cmd;
}

std::unique_ptr<cli::Command> newExportShowCommand() {
    // Exactly one argument, since there is no flag for the id. runExportShow relies on this when
    // it reads args[0].
    auto cmd = cli::newCommand("show <access_log_export_id>", "Show one Access Log export", cli::exactArgs(1));
    completeIDArguments(*cmd, {IDList::AccessLogExports});
    cmd->aliases = {"get"};
    auto& o = cli::bindOptions(*cmd, runExportShow);
    addOwnerFlag(*cmd, &o.owner);
    return cmd;
}

std::unique_ptr<cli::Command> newExportDownloadCommand() {
    // Here too the id comes only as an argument, and the run function reads it without checking
    // the count.
    auto cmd = cli::newCommand("download <access_log_export_id>", "Download a completed gzip NDJSON export",
                               cli::exactArgs(1));
    completeIDArguments(*cmd, {IDList::AccessLogExports});
    auto& o = cli::bindOptions(*cmd, runExportDownload);
    addOwnerFlag(*cmd, &o.owner);
    // The empty default acts as "not given": runExportDownload refuses a blank path, which makes
    // this flag mandatory.
    cmd->flags().addString(&o.outputFile, "output-file", 0, "", "new .ndjson.gz output file (must not already exist)");
    return cmd;
}

// The group has no run function of its own here; the work is done by the four subcommands added to
// it.
std::unique_ptr<cli::Command> newExportCommand() {
    auto cmd = cli::newGroup("export", "Create and download bounded asynchronous Access Log exports");
    cmd->add(newExportCreateCommand());
    cmd->add(newExportListCommand());
    cmd->add(newExportShowCommand());
    cmd->add(newExportDownloadCommand());
    return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> newAccessLogCommand() {
    auto cmd = cli::newGroup("access-log", "Inspect request access logs", {"alog"});
    cmd->longText =
        "Inspect the access logs of proxied Data Plane traffic: request troubleshooting, request timelines and "
        "health rollups.\n\n"
        "Access logs are separate from the Control Plane audit events (see zelk audit).";
    // The subcommands are built when this callback runs, not when the group is created. It
    // captures nothing and gets the parent as an argument, so it can run after this function has
    // returned.
    cmd->addChildrenLater([](cli::Command& parent) {
        parent.add(newListCommand());
        parent.add(newShowCommand());
        parent.add(newRequestCommand());
        parent.add(newAnalyticsCommand());
        parent.add(newExportCommand());
    });
    return cmd;
}

}  // namespace zelk::commands
