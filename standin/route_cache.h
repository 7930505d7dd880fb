// What the Data Plane checks every request against (a binding with its API Instance, Client and
// Policies; a credential by the hash of its token), read from the database once and kept in
// memory until the next committed change.
//
// Every change of the Control Plane commits through Database::transaction(), which advances the
// database's generation before the change's answer is sent; the cache drops everything it holds
// as soon as it sees a new generation. So a revocation, a disabled Client or a new Policy takes
// effect on the next request exactly as if every request read the database. Expiry is decided
// by the clock on each request, from the expiry kept here. The access log's writes do not
// advance the generation: nothing here reads what they change.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "db.h"
#include "domain/origin_access.h"
#include "scripted.h"
#include "upstream_target.h"

namespace standin {

struct BindingRoute {
    Row binding;  // the binding's columns with its API Instance's and Client's (see kBindingQuery)
    zelk::domain::OriginAccess originAccess;
    nlohmann::json config;  // the API Instance's configuration
    UpstreamTarget upstream;
    struct Policy {
        std::string bindingID;  // the Policy binding
        std::string policyID;
        std::string type;  // structured | scripted
        int64_t revision = 0;
        // The published revision compiled (shared with every route of the same content); null
        // when it no longer compiles, which fails closed with `compileError`.
        std::shared_ptr<const CompiledPolicy> compiled;
        std::string compileError;
    };
    // Active published Policies: the Client Binding's, then the API Instance's, each in execution order.
    std::vector<Policy> policies;
};

struct CredentialRoute {
    std::string id;
    std::string bindingID;
    bool active = false;  // the credential and its Credential Group (if any) are active
    int64_t expiresAtMillis = 0;
};

class RouteCache {
public:
    RouteCache(Database& db, const Sealer& sealer) : db_(db), sealer_(sealer) {}
    // The binding with that id, or nullptr when there is none.
    std::shared_ptr<const BindingRoute> binding(const std::string& id);
    // The credential whose token has this SHA-256 hash; unknown tokens are not kept.
    std::optional<CredentialRoute> credential(const std::string& tokenHash);

private:
    // Empties the maps when the database has changed since they were filled; returns the
    // generation they now stand for. Call with mu_ held exclusively.
    uint64_t current();

    // Past this many entries a map starts again: a bound on memory, whatever the callers send.
    static constexpr size_t kMaxEntries = 4096;
    Database& db_;
    const Sealer& sealer_;
    std::shared_mutex mu_;
    uint64_t generation_ = 0;
    std::unordered_map<std::string, std::shared_ptr<const BindingRoute>> bindings_;
    std::unordered_map<std::string, CredentialRoute> credentials_;
};

}  // namespace standin
