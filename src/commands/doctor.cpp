/*
 * Probes a server's health endpoints one after another and prints a single JSON document with the
 * outcome. doctor() settles and validates the base address, then hands each probe result to a
 * Report, which turns it into an entry and remembers whether one failed. The callbacks given to
 * Report::check run only on success; they choose the data of the entry, and some also fill
 * top-level keys of the document. A failed probe does not stop the later ones, and the document is
 * written before the command returns its error.
 */
#include "commands/doctor.h"

#include <vector>

#include "controlplane/client.h"
#include "controlplane/transport.h"
#include "json/members.h"
#include "output/write.h"
#include "store/settings.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {
namespace {

constexpr const char* kDoctorShort = "Check Control Plane, Data Plane, adapter, and schema health";
constexpr const char* kDoctorLong =
    "Check the configured ZELK Control Plane and, when configured, Data Plane readiness endpoints. Human output is "
    "concise by default; use --output json for automation.";

// The members of `source` named in `keys`, null where absent.
Json copyMembers(const Json& source, const std::vector<const char*>& keys) {
    // Absent members become null instead of being left out, so a reader of the report finds the
    // same keys whatever the server answers. With the keys store and schema_version, {"store":"x"}
    // gives {"store":"x","schema_version":null}.
    Json data = Json::object();
    for (const char* key : keys) {
        auto it = source.find(key);
        data[key] = it != source.end() ? *it : Json(nullptr);
    }
    return data;
}

// Adapter ids: from a bare array or an object's `items`; each object with a non-empty string id.
std::vector<std::string> adapterIDs(const Json& response) {
    const Json* list = nullptr;
    if (response.is_array()) {
        list = &response;
    } else if (response.is_object()) {
        auto it = response.find("items");
        if (it != response.end() && it->is_array()) list = &*it;
    }
    std::vector<std::string> ids;
    // Any other shape, such as a string or an object without an items array, gives an empty list
    // and no error.
    if (list == nullptr) return ids;
    for (const auto& item : *list) {
        if (!item.is_object()) continue;
        auto id = item.find("id");
        if (id != item.end() && id->is_string() && !id->get<std::string>().empty())
            ids.push_back(id->get<std::string>());
    }
    return ids;
}

// Collects the check entries in the order they are added. One failure sets failed_ for good, since
// nothing resets it.
class Report {
public:
    // Records the check; returns the data on success so the caller can fill document keys.
    template <class DataFunc>
    void check(const char* name, const Result<Json>& probe, DataFunc data) {
        Json c = {{"name", name}};
        if (probe) {
            c["status"] = "ok";
            c["data"] = data(*probe);
        } else {
            failed_ = true;
            c["status"] = "error";
            if (!probe.error().message().empty()) c["detail"] = probe.error().message();
        }
        checks_.push_back(std::move(c));
    }
    bool failed() const { return failed_; }
    Json checks() const { return checks_; }

private:
    Json checks_ = Json::array();
    bool failed_ = false;
};

// One unauthenticated GET of base + path: any JSON value, or the error of the probe.
Result<Json> doctorGetAnyJSON(const Context& ctx, std::chrono::milliseconds timeout, std::string_view base,
                              std::string_view path) {
    controlplane::HTTPRequest request;
    request.url = std::string(base) + std::string(path);
    request.timeout = timeout;
    if (auto parsed = url::parse(request.url); !parsed) return parsed.error();
    auto response = controlplane::sendHTTP(ctx, request);
    if (!response) return response.error();
    // Status 200 to 299 counts as success; a 503, for instance, becomes an error built from its
    // status text and body, which check() stores as the detail.
    if (response->status < 200 || response->status > 299) {
        return controlplane::formatControlPlaneError(response->statusText, response->body);
    }
    return controlplane::decodeJSONBody(response->body, path);
}

// The same, requiring a JSON object.
Result<Json> doctorGetJSON(const Context& ctx, std::chrono::milliseconds timeout, std::string_view base,
                           std::string_view path) {
    auto value = doctorGetAnyJSON(ctx, timeout, base, path);
    if (!value) return value;
    // copyMembers looks members up by name, so an array or a number has to end here as a failed
    // check.
    if (!value->is_object()) {
        return Error(std::string(path) + " returned JSON " + jsonTypeName(*value) + ", want object");
    }
    return value;
}

}  // namespace

std::string doctorDataPlaneURL(const Context& ctx, std::string_view variable) {
    // Trailing slashes go so that joining a path gives a single slash; a value of slashes alone
    // ends up empty and counts as unset.
    std::string value = text::trimRight(text::trim(ctx.env(variable)), "/");
    if (value.empty()) return {};
    // An unparseable value is returned as it is. doctor() then joins the same /readyz path, the
    // probe fails to parse it, and the mistake shows up as a failed admin_readyz check.
    if (!url::parse(value + "/readyz")) return value;
    auto parsed = url::parse(value);
    if (!parsed) return value;
    const std::string host = parsed->hostname();
    // A server can listen on these wildcard addresses, but a client needs a concrete one. The IPv6
    // wildcard is compared with and without brackets.
    if (host != "0.0.0.0" && host != "::" && host != "[::]") return value;
    const std::string port = parsed->port();
    parsed->host = port.empty() ? "127.0.0.1" : "127.0.0.1:" + port;
    return text::trimRight(parsed->toString(), "/");
}

Status doctor(const Context& ctx, std::chrono::milliseconds probeTimeout) {
    std::string base = store::loadSettings(ctx).baseURL;
    if (base.empty()) {
        return Error("doctor requires ZELK_API_BASE, --server, or a server configured with `zelk context set`");
    }
    base = text::trimRight(text::trim(base), "/");
    // The healthz path is joined only to test that the base forms a valid URL; it is not
    // requested. Unlike a failed probe, an invalid base ends the command before a document is
    // printed.
    if (auto parsed = url::parse(base + "/api/system/healthz"); !parsed) {
        return parsed.error().wrap("doctor server URL is invalid");
    }

    // A URL may carry a user name and password: the report shows it without them.
    Json document = {{"mode", "http"}, {"base_url", controlplane::redactURL(base)}};
    Report report;
    report.check("readyz", doctorGetJSON(ctx, probeTimeout, base, "/api/system/readyz"), [](const Json& r) {
        return copyMembers(r, {"store", "schema_version", "migration_table", "clickhouse_schema_version",
                               "clickhouse_migration_table", "clickhouse_access_log_schema"});
    });
    report.check("version", doctorGetJSON(ctx, probeTimeout, base, "/api/system/version"), [&](const Json& r) {
        // These keys reach the top level only when the version probe succeeds; a member the server
        // left out is then null.
        for (const char* key :
             {"version", "schema_version", "clickhouse_schema_version", "clickhouse_access_log_schema"}) {
            document[key] = copyMembers(r, {key})[key];
        }
        return copyMembers(r, {"version", "schema_version", "clickhouse_schema_version", "clickhouse_migration_table",
                               "clickhouse_access_log_schema"});
    });
    report.check("auth_config", doctorGetJSON(ctx, probeTimeout, base, "/api/auth/config"), [&](const Json& r) {
        Json data = copyMembers(r, {"mode"});
        document["auth_mode"] = data["mode"];
        return data;
    });
    // This answer may be a bare array, which doctorGetJSON would refuse, so the variant without
    // the object test is used.
    report.check("adapters", doctorGetAnyJSON(ctx, probeTimeout, base, "/api/adapters"), [&](const Json& r) {
        const auto ids = adapterIDs(r);
        document["adapter_count"] = ids.size();
        document["adapters"] = ids;
        return Json{{"count", ids.size()}, {"ids", ids}};
    });

    const std::string admin = doctorDataPlaneURL(ctx, "ZELK_ADMIN_URL");
    // Without an admin address the Data Plane is skipped: neither admin_url nor an admin_readyz
    // entry appears, and the status is unaffected.
    if (!admin.empty()) {
        document["admin_url"] = controlplane::redactURL(admin);
        report.check("admin_readyz", doctorGetJSON(ctx, probeTimeout, admin, "/readyz"),
                     [](const Json& r) { return copyMembers(r, {"status"}); });
    }

    document["checks"] = report.checks();
    document["status"] = report.failed() ? "error" : "ok";
    // A failure to print wins over the failed-check error below.
    if (Status printed = output::writeJSON(ctx, document); !printed) return printed;
    if (report.failed()) return Error("zelk doctor found failed checks");
    return {};
}

namespace {

Status runDoctor(Context& ctx, const cli::NoOptions&, const cli::Args&) { return doctor(ctx); }

}  // namespace

std::unique_ptr<cli::Command> newDoctorCommand() {
    auto cmd = cli::newCommand("doctor", kDoctorShort, cli::noArgs(), runDoctor);
    cmd->longText = kDoctorLong;
    return cmd;
}

}  // namespace zelk::commands
