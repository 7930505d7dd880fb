/*
 * Checks Structured definitions, picks the outcome that a request gets from one, and counts
 * requests for rate limits. The check comes first: evaluation reads values without testing their
 * types, so a definition that did not pass may make it throw. Checking and evaluating keep no
 * state, while the rate limiter holds its counts behind a mutex. Applying the chosen outcome is
 * left to the caller.
 */
#include "policy.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace standin {

namespace {

using nlohmann::json;

// A new condition needs a name here, a type check in checkStructuredDefinition and a branch in
// matches. With the name alone it would pass the check and then be ignored, as if it held for each
// request.
const std::set<std::string> kWhenKeys = {"actions", "methods", "path", "path_prefix", "headers", "query"};
const std::set<std::string> kDecisions = {"allow", "deny", "reply", "patch", "rate_limit"};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool stringList(const json& v) {
    return v.is_array() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); });
}

bool stringMap(const json& v) {
    if (!v.is_object()) return false;
    for (const auto& [k, e] : v.items())
        if (!e.is_string()) return false;
    return true;
}

// Adds its findings to problems under the given name, so one pass can report several mistakes. It
// stops early when the outcome is no object or the decision is unknown, because which parameters
// are allowed depends on the decision.
void checkOutcome(const json& outcome, const std::string& name, std::vector<std::string>& problems) {
    if (!outcome.is_object()) {
        problems.push_back(name + " must be an object");
        return;
    }
    for (const auto& [key, value] : outcome.items()) {
        if (key != "decision" && key != "reason" && key != "parameters")
            problems.push_back(name + "." + key + " is not a known key");
    }
    const std::string decision = outcome.value("decision", "");
    if (!kDecisions.count(decision)) {
        problems.push_back(name + ".decision must be allow, deny, reply, patch or rate_limit");
        return;
    }
    const json parameters = outcome.value("parameters", json::object());
    if (!parameters.is_object()) {
        problems.push_back(name + ".parameters must be an object");
        return;
    }
    // Reports each parameter that the decision does not use, so a misspelt name is an error rather
    // than silently without effect.
    auto only = [&](std::set<std::string> keys) {
        for (const auto& [key, value] : parameters.items())
            if (!keys.count(key))
                problems.push_back(name + ".parameters." + key + " is not a known key for " + decision);
    };
    if (decision == "allow" || decision == "deny") {
        only({});
    } else if (decision == "reply") {
        only({"status", "body", "headers"});
        if (parameters.contains("status") &&
            (!parameters["status"].is_number_integer() || parameters["status"].get<int64_t>() < 200 ||
             parameters["status"].get<int64_t>() > 599))
            problems.push_back(name + ".parameters.status must be an HTTP status from 200 to 599");
        if (parameters.contains("headers") && !stringMap(parameters["headers"]))
            problems.push_back(name + ".parameters.headers must map names to strings");
    } else if (decision == "patch") {
        only({"set_headers", "set_query"});
        for (const char* key : {"set_headers", "set_query"})
            if (parameters.contains(key) && !stringMap(parameters[key]))
                problems.push_back(name + ".parameters." + key + " must map names to strings");
    } else if (decision == "rate_limit") {
        only({"limit", "window_seconds"});
        // Unlike the parameters of reply and patch, both of these are required. The minimum of 1
        // also matters to RateLimiter::take, which divides by the window's length.
        for (const char* key : {"limit", "window_seconds"})
            if (!parameters.contains(key) || !parameters[key].is_number_integer() || parameters[key].get<int64_t>() < 1)
                problems.push_back(name + ".parameters." + key + " must be a positive integer");
    }
}

// All conditions present must hold, and the first that fails ends the test. An empty when
// therefore matches every request, while an empty actions or methods list matches none.
bool matches(const json& when, const PolicyRequest& r) {
    for (const auto& [key, value] : when.items()) {
        if (key == "actions") {
            // Actions compare without regard to case, so "HTTP:Get" matches a GET request. The
            // methods condition compares exactly, so "get" does not.
            const std::string action = "http:" + lower(r.method);
            if (std::none_of(value.begin(), value.end(),
                             [&](const json& a) { return lower(a.get<std::string>()) == action; }))
                return false;
        } else if (key == "methods") {
            if (std::none_of(value.begin(), value.end(),
                             [&](const json& m) { return m.get<std::string>() == r.method; }))
                return false;
        } else if (key == "path") {
            if (r.path != value.get<std::string>()) return false;
        } else if (key == "path_prefix") {
            if (r.path.rfind(value.get<std::string>(), 0) != 0) return false;
        } else if (key == "headers") {
            for (const auto& [name, expected] : value.items()) {
                // Only the name from the definition is lowered, so the request's header names must
                // already be in lower case. Values, and query names, are compared exactly.
                auto it = r.headers.find(lower(name));
                if (it == r.headers.end() || it->second != expected.get<std::string>()) return false;
            }
        } else if (key == "query") {
            for (const auto& [name, expected] : value.items()) {
                auto it = r.query.find(name);
                if (it == r.query.end() || it->second != expected.get<std::string>()) return false;
            }
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> checkStructuredDefinition(const json& definition) {
    std::vector<std::string> problems;
    if (!definition.is_object()) return {"definition must be an object"};
    auto when = definition.find("when");
    if (when == definition.end() || !when->is_object()) {
        problems.push_back("definition.when must be an object");
    } else {
        for (const auto& [key, value] : when->items()) {
            if (!kWhenKeys.count(key)) {
                problems.push_back("definition.when." + key + " is not a condition the evaluator knows");
            } else if ((key == "actions" || key == "methods") && !stringList(value)) {
                problems.push_back("definition.when." + key + " must be a list of strings");
            } else if ((key == "path" || key == "path_prefix") && !value.is_string()) {
                problems.push_back("definition.when." + key + " must be a string");
            } else if ((key == "headers" || key == "query") && !stringMap(value)) {
                problems.push_back("definition.when." + key + " must map names to strings");
            }
        }
    }
    // A missing outcome is passed on as null, which checkOutcome reports as not being an object;
    // both outcomes are thus required.
    checkOutcome(definition.value("then", json()), "definition.then", problems);
    checkOutcome(definition.value("otherwise", json()), "definition.otherwise", problems);
    return problems;
}

// Returns a reference into definition, so the definition must outlive the use of the result.
const json& structuredOutcome(const json& definition, const PolicyRequest& request) {
    return matches(definition.at("when"), request) ? definition.at("then") : definition.at("otherwise");
}

// Counts one request against key, returning nullopt if it may pass or the seconds until the window
// ends if not. Windows are aligned to the clock, not to the first request: at second 125 with a
// window of 60, start is 120, and a refused caller is told 55.
std::optional<int64_t> RateLimiter::take(const std::string& key, int64_t limit, int64_t windowSeconds) {
    using namespace std::chrono;
    const int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const int64_t start = now - now % windowSeconds;
    std::lock_guard lock(mu_);
    auto& [windowStart, count] = windows_[key];
    if (windowStart != start) {
        windowStart = start;
        count = 0;
    }
    // A refused request is not counted. The wait is at least 1, since now is always before the
    // window's end.
    if (count >= limit) return start + windowSeconds - now;
    ++count;
    return std::nullopt;
}

}  // namespace standin
