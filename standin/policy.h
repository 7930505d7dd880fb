// Structured Policies: the checks of compilation and the evaluation of one request. A definition
// is {"when": {...}, "then": outcome, "otherwise": outcome}; `when` may hold only the keys the
// evaluator understands, so a rule the stand-in cannot evaluate fails compilation instead of
// silently matching or not matching.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

// The request as Policies see it.
struct PolicyRequest {
    std::string method;                          // upper case
    std::string path;                            // below the binding, starting with "/"
    std::map<std::string, std::string> headers;  // names lower-cased
    std::map<std::string, std::string> query;
};

// The problems of a definition; empty when it compiles.
std::vector<std::string> checkStructuredDefinition(const nlohmann::json& definition);

// The outcome that applies to the request: `then` when `when` matches, else `otherwise`.
const nlohmann::json& structuredOutcome(const nlohmann::json& definition, const PolicyRequest& request);

// Fixed-window counters of the rate_limit decision, per key (the Policy binding).
class RateLimiter {
public:
    // Counts one request; returns the seconds to wait when the window's limit is already reached.
    std::optional<int64_t> take(const std::string& key, int64_t limit, int64_t windowSeconds);

private:
    std::mutex mu_;
    std::map<std::string, std::pair<int64_t, int64_t>> windows_;  // key -> (window start, count)
};

}  // namespace standin
