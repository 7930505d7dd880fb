// Route registration for the stand-in: every handler's failures become the error envelope,
// and Team-scoped handlers run in one transaction after the caller and Team are checked.
#pragma once

#include <functional>
#include <string>

#include "service.h"

namespace standin {

// A signed-in operator and the session they used.
struct Caller {
    std::string userID;
    std::string sessionID;  // empty when the caller used a User API Key
    std::string apiKeyID;   // empty when the caller used a session
};

// The caller of a bearer session token; 401 otherwise. Call inside a transaction.
Caller authenticate(Service& s, const Request& req);
// The Team of the request: Team-scoped routes need the Team header; wherever it is present it
// must name an active membership of the caller. Call inside a transaction.
std::string requestTeam(Service& s, const Request& req, const Caller& caller, bool required);
// The caller of a user-level route: authenticated, and a Team header, where present, names one
// of the caller's Teams. Call inside a transaction.
Caller authenticateUser(Service& s, const Request& req);

// Writes the audit row of a change; call in the change's transaction.
void audit(Service& s, const std::string& team, const Caller& caller, const std::string& action,
           const std::string& targetType, const std::string& targetID, const std::string& clientID = "",
           const std::string& apiInstanceID = "", const json& details = json::object());

// Request bodies: a JSON object (an empty body reads as {}); members checked by type.
json body(const Request& req);
std::string stringMember(const json& object, const char* key, bool required = false);
json objectMember(const json& object, const char* key);
bool boolMember(const json& object, const char* key);
// A revision guard: absent passes; present must equal the current revision (409 otherwise).
void checkRevision(const json& b, const char* key, int64_t current);

// What a Team-scoped handler works with.
struct Ctx {
    const Request& req;
    Response& res;
    const Caller& caller;
    std::string team;
};

using PlainHandler = std::function<json(Service&, const Request&, Response&)>;
using RawHandler = std::function<void(Service&, const Request&, Response&)>;
using TeamHandler = std::function<json(Service&, const Ctx&)>;

class Routes {
public:
    Routes(Service& s, Router& router, Log& log) : s_(s), router_(router), log_(log) {}

    void get(const std::string& pattern, PlainHandler h);
    void post(const std::string& pattern, PlainHandler h);
    void raw(const std::string& pattern, const std::string& method, RawHandler h);
    void teamGet(const std::string& pattern, TeamHandler h) { team("GET", pattern, std::move(h)); }
    void teamPost(const std::string& pattern, TeamHandler h) { team("POST", pattern, std::move(h)); }
    void teamPatch(const std::string& pattern, TeamHandler h) { team("PATCH", pattern, std::move(h)); }
    void teamPut(const std::string& pattern, TeamHandler h) { team("PUT", pattern, std::move(h)); }
    void teamDelete(const std::string& pattern, TeamHandler h) { team("DELETE", pattern, std::move(h)); }
    // Answers every method on the pattern with an honest refusal.
    void refuse(const std::string& pattern, const std::string& reason, const std::string& message);

private:
    void team(const std::string& method, const std::string& pattern, TeamHandler h);
    void add(const std::string& method, const std::string& pattern, RawHandler h);

    Service& s_;
    Router& router_;
    Log& log_;
};

// One rendering of a setup manifest: {ok, content, warnings}.
json renderFormat(const json& manifest, const std::string& format);

// One request to an API Instance's upstream with its credential in place, for connection tests.
// Call outside any transaction: it waits for the upstream.
struct UpstreamResult {
    int status = 0;
    int64_t latencyMs = 0;
    std::string error;  // set when no answer came
};
UpstreamResult callUpstream(Service& s, const Row& instance, const std::string& method, const std::string& path);
// Refuses a base URL that is the stand-in's own Data Plane: every request would come back to it.
void checkNotOwnDataPlane(const Service& s, const std::string& baseURL);

json generalAdapterSummary();
json generalAdapterDescriptor();

// Shared by the resource routes. A body's text member, or the row's column of the same name when
// the member is blank; a status that must be one of two; the `limit` query parameter.
std::string textOr(const json& b, const char* key, const Row& current);
void checkStatus(const std::string& status, const char* one, const char* other);
int64_t limitParam(const Request& req, int64_t fallback, int64_t max);
// The Team's API Instance or Client; 404 otherwise.
Row loadAPIInstance(Service& s, const std::string& team, const std::string& id);
Row loadClient(Service& s, const std::string& team, const std::string& id);
// Revokes the credentials matching `where` (with its parameters) and returns how many.
int64_t revokeCredentials(Service& s, const std::string& where, const std::vector<Value>& params);

// The Control Plane's routes, one resource each, registered in this order.
void addSystemRoutes(Routes& r);
void addAdapterRoutes(Routes& r);
void addAPIInstanceRoutes(Routes& r);
void addClientRoutes(Routes& r);
void addCredentialRoutes(Routes& r);
void addAccessLogRoutes(Routes& r);
void addAuditRoutes(Routes& r);
void addPolicyRoutes(Routes& r);
void addPolicyTestRoutes(Routes& r);
void addAccountRoutes(Routes& r, const std::string& stateDir);

}  // namespace standin
