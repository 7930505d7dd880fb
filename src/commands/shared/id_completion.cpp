#include "commands/shared/id_completion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "controlplane/client.h"
#include "domain/ids.h"
#include "json/json.h"
#include "store/settings.h"
#include "util/files.h"
#include "util/sha256.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {

namespace {

using Clock = std::chrono::system_clock;

// How one list is fetched and described.
struct Listing {
    IDList list;
    const char* name;                    // in cache file names
    std::optional<domain::IDKind> kind;  // of the listed ids, when they have one
    // The list's path; "{parent}" stands for the parent's id and "{team}" for the Team's.
    const char* path;
    std::optional<IDList> parent;
    // The first of these members that is non-blank text describes an object.
    std::vector<const char*> descriptionKeys;
};

// clang-format off
const std::vector<Listing>& listings() {
    using K = domain::IDKind;
    static const std::vector<Listing> table = {
        {IDList::APIInstances, "api-instances", K::APIInstance, "/api/api-instances", {}, {"name"}},
        {IDList::Clients, "clients", K::ClientInstance, "/api/client-instances", {}, {"name"}},
        {IDList::ClientBindings, "client-bindings", K::ClientBinding, "/api/client-instances/{parent}/bindings",
         IDList::Clients, {"binding_alias"}},
        {IDList::Policies, "policies", K::Policy, "/api/policies", {}, {"name"}},
        {IDList::APIInstancePolicyBindings, "api-instance-policy-bindings", K::PolicyBinding,
         "/api/api-instances/{parent}/policy-bindings", IDList::APIInstances, {"policy_name", "policy_id"}},
        {IDList::ClientBindingPolicyBindings, "client-binding-policy-bindings", K::PolicyBinding,
         "/api/client-bindings/{parent}/policy-bindings", IDList::ClientBindings, {"policy_name", "policy_id"}},
        {IDList::CredentialGroups, "credential-groups", K::CredentialGroup,
         "/api/client-instances/{parent}/credential-groups", IDList::Clients, {"label", "binding_alias", "status"}},
        {IDList::ClientAccessGrants, "client-access-grants", {}, "/api/client-instances/{parent}/access-grants",
         IDList::Clients, {"member_email", "membership_id"}},
        {IDList::AuditEvents, "audit-events", K::AuditEvent, "/api/audit/events?limit=100", {}, {"action"}},
        {IDList::AccountAuditEvents, "account-audit-events", K::AuditEvent, "/api/account/audit-events?limit=100",
         {}, {"action"}},
        {IDList::AccessLogEvents, "access-log-events", K::AccessLogEvent, "/api/access-log/events?limit=100", {},
         {"action", "event_category"}},
        {IDList::AccessLogExports, "access-log-exports", K::AccessLogExport, "/api/access-log/exports?limit=100", {},
         {"status"}},
        {IDList::UserAPIKeys, "user-api-keys", K::UserAPIKey, "/api/auth/api-keys", {}, {"label", "name"}},
        {IDList::Teams, "teams", K::Team, "/api/teams", {}, {"name"}},
        {IDList::TeamMembers, "team-members", K::TeamMembership, "/api/teams/{team}/members", {},
         {"email", "display_name"}},
        {IDList::TeamInvitations, "team-invitations", K::TeamInvitation, "/api/teams/{team}/invitations", {},
         {"email"}},
        {IDList::TeamCreationIntents, "team-creation-intents", K::TeamCreationIntent, "/api/team-creation-intents",
         {}, {"proposed_name", "status"}},
        {IDList::BillingPayments, "billing-payments", K::BillingPayment, "/api/billing/payments", {},
         {"purpose", "status"}},
        {IDList::CommercialOperations, "commercial-operations", K::CommercialOperation, "/api/billing/operations", {},
         {"kind"}},
    };
    return table;
}
// clang-format on

const Listing& listingOf(IDList list) {
    const auto& table = listings();
    return *std::find_if(table.begin(), table.end(), [&](const Listing& l) { return l.list == list; });
}

struct Entry {
    std::string id;
    std::string description;
};

// Ids go into the shell's command line as they are: only plain id characters are offered.
bool plainID(std::string_view id) {
    if (id.empty() || id.size() > 200) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.' || c == ':';
    });
}

// One line of text, no tabs or control characters, at most 80 characters.
std::string plainDescription(std::string_view text) {
    std::string out;
    for (char c : text::toValidUTF8(text)) {
        const auto u = static_cast<unsigned char>(c);
        out += u < 0x20 || u == 0x7f ? ' ' : c;
    }
    out = text::trim(out);
    if (text::codePointCount(out) > 80) out = std::string(text::cutUTF8(out, 79)) + "…";
    return out;
}

// The entries of a list answer; nullopt when it is not one.
std::optional<std::vector<Entry>> entriesOf(const Json& answer, const Listing& listing) {
    std::vector<Entry> out;
    const auto items = answer.find("items");
    if (items == answer.end() || !items->is_array()) return std::nullopt;
    for (const auto& item : *items) {
        if (!item.is_object()) continue;
        const auto id = item.find("id");
        if (id == item.end() || !id->is_string() || !plainID(id->get_ref<const std::string&>())) continue;
        Entry e{id->get<std::string>(), ""};
        for (const char* key : listing.descriptionKeys) {
            const auto d = item.find(key);
            if (d == item.end() || !d->is_string()) continue;
            e.description = plainDescription(d->get_ref<const std::string&>());
            if (!e.description.empty()) break;
        }
        out.push_back(std::move(e));
    }
    return out;
}

// ---- the kept answers ----

// What a kept answer must match to be used.
struct CacheKey {
    std::string context;
    std::string server;
    std::string team;
    std::string parent;
};

std::filesystem::path cacheFile(const std::filesystem::path& dir, const Listing& listing, const CacheKey& key) {
    // Context names and parent ids are outside input: they shape no path, only the digest does.
    const std::string digest = util::sha256Hex(key.context + '\n' + key.parent).substr(0, 16);
    return dir / ("ids-" + std::string(listing.name) + "-" + digest + ".json");
}

int64_t unixMillis(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A directory or file of ours that no one else may change.
bool ownPrivate(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 022) == 0; }

bool usableCacheDir(const std::filesystem::path& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ownPrivate(st);
}

constexpr off_t kMaxCacheFileBytes = 8 << 20;

std::optional<std::string> readOwnPrivateFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ownPrivate(st) && (st.st_mode & 077) == 0 &&
        st.st_size <= kMaxCacheFileBytes) {
        std::string bytes(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got == bytes.size()) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

std::optional<std::vector<Entry>> readCache(const std::filesystem::path& file, const CacheKey& key,
                                            Clock::time_point now) {
    const auto bytes = readOwnPrivateFile(file);
    if (!bytes) return std::nullopt;
    const auto doc = parseJSON(*bytes);
    if (!doc || !doc->is_object()) return std::nullopt;
    const Json& d = *doc;
    auto text = [&](const char* k) { return d.contains(k) && d[k].is_string() ? d[k].get<std::string>() : "\x01"; };
    if (text("context") != key.context || text("server") != key.server || text("team") != key.team ||
        text("parent") != key.parent) {
        return std::nullopt;
    }
    if (!d.contains("saved_at") || !d["saved_at"].is_number() || !d.contains("items") || !d["items"].is_array())
        return std::nullopt;
    // A time ahead of the clock is no younger than the limit: the clock was set back.
    // Only a time a clock can show is converted: a forged huge number is no time at all.
    const double savedAt = numberValue(d["saved_at"]);
    if (!(savedAt >= 0 && savedAt < 1e15)) return std::nullopt;
    const auto age = unixMillis(now) - static_cast<int64_t>(savedAt);
    if (age < 0 || age > std::chrono::milliseconds(kIDCompletionCacheLife).count()) return std::nullopt;
    std::vector<Entry> out;
    for (const auto& item : d["items"]) {
        if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_string()) return std::nullopt;
        if (!plainID(item[0].get_ref<const std::string&>())) return std::nullopt;
        out.push_back({item[0].get<std::string>(), plainDescription(item[1].get_ref<const std::string&>())});
    }
    return out;
}

void writeCache(const std::filesystem::path& dir, const std::filesystem::path& file, const CacheKey& key,
                Clock::time_point now, const std::vector<Entry>& entries) {
    // A missing directory is made (with 0700) by the write; one that is there must be ours alone.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && !usableCacheDir(dir)) return;
    Json items = Json::array();
    for (const auto& e : entries) items.push_back(Json::array({e.id, e.description}));
    const Json doc = {{"context", key.context}, {"server", key.server},        {"team", key.team},
                      {"parent", key.parent},   {"saved_at", unixMillis(now)}, {"items", std::move(items)}};
    (void)util::atomicWritePrivateFile(file, encodeJSON(doc, false));
}

// ---- fetching ----

class Fetcher {
public:
    Fetcher(controlplane::CLIHTTPClient client, const Context& ctx, Clock::time_point deadline)
        : client_(std::move(client)), ctx_(ctx), deadline_(deadline) {}

    const std::string& team() const { return client_.teamID; }

    // The listing's entries under `parent` (empty for a list without one); nullopt on any failure.
    std::optional<std::vector<Entry>> fetch(const Listing& listing, const std::string& parent) {
        std::string path = listing.path;
        if (auto at = path.find("{parent}"); at != std::string::npos) {
            if (parent.empty()) return std::nullopt;
            path.replace(at, 8, url::pathEscape(parent));
        }
        if (auto at = path.find("{team}"); at != std::string::npos) {
            if (client_.teamID.empty()) return std::nullopt;
            path.replace(at, 6, url::pathEscape(client_.teamID));
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - ctx_.now());
        if (left <= std::chrono::milliseconds(0)) return std::nullopt;
        client_.timeout = left;
        auto answer = client_.get(path);
        if (!answer) return std::nullopt;
        return entriesOf(*answer, listing);
    }

    bool timeLeft() const { return ctx_.now() < deadline_; }

private:
    controlplane::CLIHTTPClient client_;
    const Context& ctx_;
    Clock::time_point deadline_;
};

// The ids of a list whose objects live under the objects of its parent list: every parent's
// children, as many parents as the time allows; nullopt when the time ran out first. Each id is
// described by its own description and its parent's.
std::optional<std::vector<Entry>> fetchUnderEveryParent(Fetcher& fetcher, const Listing& listing) {
    const Listing& parentListing = listingOf(*listing.parent);
    auto parents =
        parentListing.parent ? fetchUnderEveryParent(fetcher, parentListing) : fetcher.fetch(parentListing, "");
    if (!parents) return std::nullopt;
    std::vector<Entry> out;
    for (const auto& p : *parents) {
        auto children = fetcher.fetch(listing, p.id);
        if (!children) {
            if (!fetcher.timeLeft()) return std::nullopt;
            continue;  // a parent that went away meanwhile, say
        }
        for (auto& c : *children) {
            if (!p.description.empty()) {
                c.description = c.description.empty() ? p.description : c.description + " (" + p.description + ")";
            }
            out.push_back(std::move(c));
        }
    }
    return out;
}

std::optional<std::vector<Entry>> listIDs(Context& ctx, const Listing& listing, const cli::Args& before) {
    const auto deadline = ctx.now() + kIDCompletionBudget;

    store::Settings settings = store::loadSettings(ctx);
    if (!settings.config) return std::nullopt;
    // The saved sign-in only: the credential variables belong to the commands a script runs.
    settings.envSessionToken.clear();
    settings.envAPIKey.clear();
    const std::string base = settings.baseURL;
    if (base.empty()) return std::nullopt;
    if (text::trim(text::firstNonBlank(
                       {store::cliSessionTokenForBase(settings, base), store::cliAPIKeyForBase(settings, base)}))
            .empty()) {
        return std::nullopt;
    }
    const std::string context = settings.contextName;
    auto client = controlplane::newCLIHTTPClientForTeamAuth(ctx, std::move(settings), "", true);
    if (!client) return std::nullopt;
    client->internalToken.clear();
    client->actorUserID.clear();
    client->maxResponseBytes = 16u << 20;

    // The parent typed as the first argument, checked by its kind before it shapes a path.
    std::string parent;
    if (listing.parent && !before.empty()) {
        parent = text::trim(before.front());
        const Listing& parentListing = listingOf(*listing.parent);
        if (parentListing.kind && !domain::validateID(*parentListing.kind, parent).ok()) return std::nullopt;
        if (!plainID(parent)) return std::nullopt;
    }

    const CacheKey key{context, base, client->teamID, parent};
    const std::filesystem::path dir = idCompletionCacheDir(ctx);
    const std::filesystem::path file = dir.empty() ? dir : cacheFile(dir, listing, key);
    if (!dir.empty() && usableCacheDir(dir)) {
        if (auto kept = readCache(file, key, ctx.now())) return kept;
    }

    Fetcher fetcher(std::move(*client), ctx, deadline);
    auto entries =
        listing.parent && parent.empty() ? fetchUnderEveryParent(fetcher, listing) : fetcher.fetch(listing, parent);
    if (entries && !dir.empty()) writeCache(dir, file, key, ctx.now(), *entries);
    return entries;
}

}  // namespace

void completeIDArguments(cli::Command& cmd, std::vector<std::optional<IDList>> lists) {
    cmd.argCompleters.clear();
    for (const auto& list : lists) {
        if (!list) {
            cmd.argCompleters.emplace_back();
            continue;
        }
        cmd.argCompleters.emplace_back([l = *list](Context& ctx, const cli::Args& before, const std::string& typed) {
            return completeIDs(ctx, l, before, typed);
        });
    }
}

std::vector<std::string> completeIDs(Context& ctx, IDList list, const cli::Args& before, const std::string& typed) {
    std::vector<std::string> out;
    const auto entries = listIDs(ctx, listingOf(list), before);
    if (!entries) return out;
    for (const auto& e : *entries) {
        if (!text::startsWith(e.id, typed)) continue;
        out.push_back(e.description.empty() ? e.id : e.id + "\t" + e.description);
    }
    return out;
}

std::filesystem::path idCompletionCacheDir(const Context& ctx) {
    // Relative paths are ignored, as the base-directory convention says.
    if (const std::filesystem::path xdg = ctx.env("XDG_CACHE_HOME"); xdg.is_absolute()) return xdg / "zelk";
    if (const std::filesystem::path home = ctx.env("HOME"); home.is_absolute()) return home / ".cache" / "zelk";
    return {};
}

}  // namespace zelk::commands
