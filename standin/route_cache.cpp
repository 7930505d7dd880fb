/*
 * Answers lookups by binding id and by token hash from two maps, reading the database on a miss.
 * Both follow one path: note the generation, look under the shared lock, read with no lock held,
 * then store under the exclusive lock if the generation has not moved. The maps share one mutex
 * and one generation number, so a change noticed while storing in either empties both. Parsing and
 * policy compilation happen while a route is filled, so a hit costs only the lookup.
 */
#include "route_cache.h"

#include "service.h"

namespace standin {

namespace {

// A published revision ready to evaluate. A Scripted definition carries its program; compiling
// the same content again takes it from the evaluator's cache.
BindingRoute::Policy compiledPolicy(const Row& row) {
    BindingRoute::Policy p;
    p.bindingID = row.text("binding_id");
    p.policyID = row.text("policy_id");
    p.type = row.text("type");
    p.revision = row.integer("published_revision");
    // With exceptions off, malformed JSON becomes a discarded value; is_object() is then false,
    // the program stays empty and compilePolicy decides the outcome.
    const auto definition = nlohmann::json::parse(row.text("published_definition"), nullptr, false);
    const std::string program =
        p.type == "scripted" && definition.is_object() ? definition.value("program", std::string()) : std::string();
    auto compiled = compilePolicy(p.type, definition, program);
    p.compiled = compiled.policy;
    // A policy that fails to compile stays in the route with the first diagnostic, so the caller
    // can tell it from a policy that is not bound.
    if (!p.compiled)
        p.compileError = compiled.diagnostics.empty() ? "the published revision does not compile"
                                                      : compiled.diagnostics.front().message;
    return p;
}

std::shared_ptr<const BindingRoute> readBinding(Connection& db, const Sealer& sealer, const std::string& id) {
    auto binding = db.queryOne(
        "SELECT b.id, b.team_id, b.client_id, b.binding_alias, b.api_instance_id, b.allow_unauthenticated, "
        "b.status, a.adapter_id, a.status AS instance_status, a.config, a.origin_access, a.credential_sealed, "
        "cl.status AS client_status FROM bindings b LEFT JOIN api_instances a ON a.id = b.api_instance_id "
        "LEFT JOIN clients cl ON cl.id = b.client_id WHERE b.id = ?",
        {id});
    if (!binding) return nullptr;
    auto route = std::make_shared<BindingRoute>();
    // A column that does not parse throws: the request fails instead of passing unchecked.
    const auto origin = nlohmann::json::parse(binding->text("origin_access"));
    route->originAccess.ipFilterEnabled = origin.value("ip_filter_enabled", false);
    for (const auto& cidr : origin.value("allowed_source_cidrs", nlohmann::json::array()))
        if (cidr.is_string()) route->originAccess.allowedSourceCIDRs.push_back(cidr.get<std::string>());
    route->config = nlohmann::json::parse(binding->text("config"));
    route->upstream = upstreamTarget(sealer, route->config, binding->text("credential_sealed"));
    // The target rank sorts before execution_order: a client binding's policy with order 9 runs
    // ahead of an API instance's with order 1. Equal orders fall back to created_at.
    for (const auto& row :
         db.query("SELECT pb.id AS binding_id, p.id AS policy_id, p.type, p.published_revision, "
                  "p.published_definition FROM policy_bindings pb "
                  "JOIN policies p ON p.id = pb.policy_id WHERE pb.status = 'active' AND p.status = 'active' "
                  "AND p.published_revision > 0 AND ((pb.target_type = 'client_binding' AND pb.target_id = ?) OR "
                  "(pb.target_type = 'api_instance' AND pb.target_id = ?)) ORDER BY CASE pb.target_type "
                  "WHEN 'client_binding' THEN 0 ELSE 1 END, pb.execution_order, pb.created_at",
                  {id, binding->text("api_instance_id")}))
        route->policies.push_back(compiledPolicy(row));
    // Moved last, because the reads above still need the row's columns.
    route->binding = std::move(*binding);
    return route;
}

std::optional<CredentialRoute> readCredential(Connection& db, const std::string& tokenHash) {
    auto row = db.queryOne(
        "SELECT c.id, c.binding_id, c.status, c.expires_at, g.status AS group_status FROM credentials c "
        "LEFT JOIN credential_groups g ON g.id = c.group_id WHERE c.token_hash = ?",
        {tokenHash});
    if (!row) return std::nullopt;
    CredentialRoute c;
    c.id = row->text("id");
    c.bindingID = row->text("binding_id");
    // The LEFT JOIN gives a null group_status when there is no group, and the credential's own
    // status then decides. An active credential in a group with any other status is inactive.
    c.active =
        row->text("status") == "active" && (row->isNull("group_status") || row->text("group_status") == "active");
    c.expiresAtMillis = timeMillis(row->text("expires_at"));
    return c;
}

}  // namespace

uint64_t RouteCache::current() {
    const uint64_t now = db_.generation();
    if (now != generation_) {
        bindings_.clear();
        credentials_.clear();
        generation_ = now;
    }
    return now;
}

std::shared_ptr<const BindingRoute> RouteCache::binding(const std::string& id) {
    // Lookups share the lock: every proxied request makes two.
    const uint64_t generation = db_.generation();
    {
        std::shared_lock lock(mu_);
        // Stale maps are only bypassed here, since clearing them needs the exclusive lock.
        if (generation_ == generation)
            if (auto it = bindings_.find(id); it != bindings_.end()) return it->second;
    }
    // Read outside the lock, from a snapshot at least as new as `generation`: kept only if no
    // change has committed meanwhile.
    auto route = db_.read([&](Connection& c) { return readBinding(c, sealer_, id); });
    if (!route) return nullptr;
    std::lock_guard lock(mu_);
    // If the generation was 7 at the start and a commit makes it 8 during the read, current()
    // empties the maps and returns 8; the route is returned to this caller but not kept.
    if (current() == generation) {
        // Routes already handed out survive the clearing through their shared_ptr.
        if (bindings_.size() >= kMaxEntries) bindings_.clear();
        bindings_[id] = route;
    }
    return route;
}

std::optional<CredentialRoute> RouteCache::credential(const std::string& tokenHash) {
    const uint64_t generation = db_.generation();
    {
        std::shared_lock lock(mu_);
        if (generation_ == generation)
            if (auto it = credentials_.find(tokenHash); it != credentials_.end()) return it->second;
    }
    auto credential = db_.read([&](Connection& c) { return readCredential(c, tokenHash); });
    // Returning here means an unknown token neither takes the exclusive lock nor pushes out kept
    // entries.
    if (!credential) return std::nullopt;
    std::lock_guard lock(mu_);
    // Inactive and expired credentials are kept too, so callers must check both fields on every
    // result.
    if (current() == generation) {
        if (credentials_.size() >= kMaxEntries) credentials_.clear();
        credentials_[tokenHash] = *credential;
    }
    return credential;
}

}  // namespace standin
