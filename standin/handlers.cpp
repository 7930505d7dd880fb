/*
 * Connects HTTP routes to their handlers and supplies the checks those handlers share. Routes::add
 * wraps each handler so that an exception becomes a JSON error response and each request leaves a
 * log line; get, post, raw, team and refuse all register through it. A Team route authenticates
 * the caller, checks the membership and runs its handler inside one database transaction. The body
 * and member helpers report bad input by throwing ApiError, which the wrapper turns into the
 * response. The functions that take a Service use the writing connection, so they belong inside a
 * transaction.
 */
#include "handlers.h"

#include <stdexcept>

#include "domain/ids.h"

namespace standin {

namespace {

std::string bearerToken(const Request& req) {
    const std::string header = req.get_header_value("Authorization");
    // The prefix must match exactly, including case and the single space. "Bearer abc" gives
    // "abc"; any other form gives "", which authenticate() treats as not signed in.
    if (header.rfind("Bearer ", 0) != 0) return {};
    return header.substr(7);
}

}  // namespace

// Tries the token as a session first, then as a User API Key. The Caller carries the user's id and
// either the session's id or the key's id, with the other left empty.
Caller authenticate(Service& s, const Request& req) {
    const std::string token = bearerToken(req);
    if (token.empty()) throw ApiError(401, "zelk_unauthenticated", "session_required", "Sign in first.");
    // The tables hold only hashes of tokens, so the lookup has to hash the same way as the code
    // that stored them.
    const std::string hash = sha256Hex(token);
    if (auto row = s.db.queryOne(
            "SELECT id, user_id, expires_at FROM sessions WHERE token_hash = ? AND revoked_at IS NULL", {hash});
        row && timeMillis(row->text("expires_at")) > timeMillis(nowText()))
        return {row->text("user_id"), row->text("id"), ""};
    // A User API Key works where a session does.
    if (auto key = s.db.queryOne(
            "SELECT id, user_id, expires_at FROM user_api_keys WHERE key_hash = ? AND status = 'active'", {hash});
        key && (key->isNull("expires_at") || timeMillis(key->text("expires_at")) > timeMillis(nowText()))) {
        // The stamp is part of the surrounding transaction: if the handler throws later, it is
        // rolled back with everything else.
        s.db.run("UPDATE user_api_keys SET last_used_at = ? WHERE id = ?", {nowText(), key->text("id")});
        return {key->text("user_id"), "", key->text("id")};
    }
    // Unknown, revoked and expired tokens all end here with the same answer.
    throw ApiError(401, "zelk_unauthenticated", "session_invalid", "The session is not valid; sign in again.");
}

// Returns the Team id only once the caller's active membership is confirmed. An empty result means
// that no header was sent and none was required.
std::string requestTeam(Service& s, const Request& req, const Caller& caller, bool required) {
    const std::string team = req.get_header_value("X-ZELK-Team-ID");
    if (team.empty()) {
        if (required)
            throw ApiError(400, "zelk_invalid_request", "team_required",
                           "This route is Team-scoped: send the X-ZELK-Team-ID header.");
        return {};
    }
    if (!zelk::domain::validateID(zelk::domain::IDKind::Team, team))
        throw ApiError(400, "zelk_invalid_request", "invalid_team_id", "X-ZELK-Team-ID is not a Team id.");
    auto row = s.db.queryOne("SELECT role FROM memberships WHERE team_id = ? AND user_id = ? AND status = 'active'",
                             {team, caller.userID});
    // A Team that does not exist gives the same answer as one the caller does not belong to.
    if (!row) throw ApiError(403, "zelk_forbidden", "team_access_denied", "The caller is not a member of this Team.");
    return team;
}

Caller authenticateUser(Service& s, const Request& req) {
    Caller caller = authenticate(s, req);
    // The header is optional here, but one that is sent must still name a Team the caller belongs
    // to. Only the check matters; the id is dropped.
    requestTeam(s, req, caller, false);
    return caller;
}

// Call this in the same transaction as the change it records. A failed insert throws, which rolls
// the change back too.
void audit(Service& s, const std::string& team, const Caller& caller, const std::string& action,
           const std::string& targetType, const std::string& targetID, const std::string& clientID,
           const std::string& apiInstanceID, const json& details) {
    s.db.run(
        "INSERT INTO audit_events (id, team_id, actor_user_id, action, target_type, target_id, client_instance_id, "
        "api_instance_id, created_at, details) VALUES (?,?,?,?,?,?,?,?,?,?)",
        {newID("aud_"), team, caller.userID, action, targetType, targetID, clientID, apiInstanceID, nowText(),
         details.dump()});
}

namespace {

// Request bodies nest no deeper than this. The parser itself copes with any depth, but copying,
// comparing and writing a value recurse once per level, and a deep enough body would overflow
// the stack of whichever thread touches it.
constexpr int kMaxBodyDepth = 64;

// Whether the text's brackets, outside strings, nest at most `limit` deep. Checked on the text,
// before any value exists.
bool nestsWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string. In "a\"[" the bracket is still inside the string and is not counted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // With a limit of 2, [[1]] passes and [[[1]]] stops at the third bracket. The scan
            // ends there, however long the rest is.
            if (++depth > limit) return false;
        } else if (c == '}' || c == ']') {
            // Bracket kinds are not matched and the depth may fall below zero. Malformed text is
            // left for the parser to reject.
            --depth;
        }
    }
    return true;
}

}  // namespace

json body(const Request& req) {
    // A request without a body counts as {}, so routes whose members are all optional need no
    // special case.
    if (req.body.empty()) return json::object();
    if (!nestsWithin(req.body, kMaxBodyDepth))
        throw ApiError(400, "zelk_invalid_request", "invalid_json",
                       "The request body nests deeper than " + std::to_string(kMaxBodyDepth) + " levels.");
    // The false makes the parser return a discarded value instead of throwing, so that the error
    // can carry its own message.
    json parsed = json::parse(req.body, nullptr, false);
    if (parsed.is_discarded())
        throw ApiError(400, "zelk_invalid_request", "invalid_json", "The request body is not valid JSON.");
    if (!parsed.is_object())
        throw ApiError(400, "zelk_invalid_request", "invalid_json", "The request body must be a JSON object.");
    return parsed;
}

// A null member counts as absent. An empty string counts as present and is returned as it is, even
// when the member is required.
std::string stringMember(const json& object, const char* key, bool required) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required) throw ApiError(400, "zelk_invalid_request", "missing_field", std::string(key) + " is required.");
        return {};
    }
    if (!it->is_string())
        throw ApiError(400, "zelk_invalid_request", "invalid_field", std::string(key) + " must be a string.");
    return it->get<std::string>();
}

json objectMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return json::object();
    if (!it->is_object())
        throw ApiError(400, "zelk_invalid_request", "invalid_field", std::string(key) + " must be a JSON object.");
    return *it;
}

// Absent, null and false all give false. There is no conversion: 1 or "true" is refused.
bool boolMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return false;
    if (!it->is_boolean())
        throw ApiError(400, "zelk_invalid_request", "invalid_field", std::string(key) + " must be a boolean.");
    return it->get<bool>();
}

// A revision guard: absent passes; present must equal the row's revision.
void checkRevision(const json& b, const char* key, int64_t current) {
    auto it = b.find(key);
    if (it == b.end() || it->is_null()) return;
    // The type is tested before the conversion, because get<int64_t> would cut 3.7 down to 3 and
    // let it match revision 3.
    if (!it->is_number_integer() || it->get<int64_t>() != current)
        throw ApiError(409, "zelk_conflict", "revision_conflict",
                       "The resource changed since revision " + it->dump() + "; it is at revision " +
                           std::to_string(current) + ". Read it again and review the change.");
}

void Routes::add(const std::string& method, const std::string& pattern, RawHandler h) {
    // The wrapper runs long after add() returns and holds plain pointers, so the Service and the
    // Log must outlive the routes.
    Service* s = &s_;
    Log* log = &log_;
    // Only the routes that read what the access-log writer writes (the events themselves and what
    // is counted from them) wait for it to catch up; the others never queue behind the Data Plane.
    const bool readsAccessLog = pattern.rfind("/api/access-log", 0) == 0 || pattern.rfind("/api/usage", 0) == 0 ||
                                pattern.rfind("/api/analytics", 0) == 0;
    // The first matching catch wins, so the specific types stand before std::exception. A handler
    // can therefore let a failed number conversion escape and the client still gets a 400 rather
    // than a 500.
    auto wrapped = [s, log, method, h, readsAccessLog](const Request& req, Response& res) {
        try {
            // Every proxied request answered so far is visible to what this route reads.
            if (readsAccessLog) s->accessLog.flush();
            h(*s, req, res);
        } catch (const ApiError& e) {
            sendError(res, e.status, e.code, e.reason, e.what(), "", "", e.details);
        } catch (const json::exception&) {
            sendError(res, 400, "zelk_invalid_request", "invalid_json",
                      "The request body does not have the expected form.");
        } catch (const std::invalid_argument&) {
            sendError(res, 400, "zelk_invalid_request", "invalid_parameter",
                      "A parameter does not have the expected form.");
        } catch (const std::out_of_range&) {
            sendError(res, 400, "zelk_invalid_request", "invalid_parameter", "A parameter is out of range.");
        } catch (const std::exception& e) {
            // The exception's text goes to the log only; the client gets a fixed message.
            log->line("internal error on " + method + " " + req.path + ": " + e.what());
            sendError(res, 500, "zelk_internal", "internal_error", "The stand-in failed to handle the request.");
        }
        // The path only: queries may carry filters but never credentials, and bodies are not logged.
        log->line(method + " " + req.path + " " + std::to_string(sentStatus(res)));
    };
    router_.add(method, pattern, std::move(wrapped));
}

// Neither get() nor post() authenticates or opens a transaction; the handler does what it needs.
// The body is set only after the handler returns, so one that throws leaves no half-made answer.
void Routes::get(const std::string& pattern, PlainHandler h) {
    add("GET", pattern, [h](Service& s, const Request& req, Response& res) {
        res.set_content(h(s, req, res).dump(), "application/json");
    });
}

void Routes::post(const std::string& pattern, PlainHandler h) {
    add("POST", pattern, [h](Service& s, const Request& req, Response& res) {
        res.set_content(h(s, req, res).dump(), "application/json");
    });
}

// The handler writes the response itself. The pattern comes before the method here, the reverse of
// add() and team().
void Routes::raw(const std::string& pattern, const std::string& method, RawHandler h) {
    add(method, pattern, std::move(h));
}

void Routes::team(const std::string& method, const std::string& pattern, TeamHandler h) {
    add(method, pattern, [h](Service& s, const Request& req, Response& res) {
        // The membership cannot change between the check and the handler's work, because all of it
        // holds the writer's lock. Other writers wait meanwhile, so handlers should be short. Any
        // exception rolls back and then reaches the wrapper in add().
        json out = s.db.transaction([&] {
            const Caller caller = authenticate(s, req);
            Ctx c{req, res, caller, requestTeam(s, req, caller, true)};
            return h(s, c);
        });
        // The answer is written after the commit, so a commit that fails is reported as an error
        // and not as a success.
        res.set_content(out.dump(), "application/json");
    });
}

// Registers the pattern for five methods, each answering 501 with the given reason. Nothing is
// authenticated, so the answer is the same whether or not the caller is signed in.
void Routes::refuse(const std::string& pattern, const std::string& reason, const std::string& message) {
    for (const char* method : {"GET", "POST", "PATCH", "PUT", "DELETE"}) {
        add(method, pattern, [reason, message](Service&, const Request&, Response& res) {
            sendError(res, 501, "zelk_not_supported", reason, message);
        });
    }
}

}  // namespace standin
