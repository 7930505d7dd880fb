// The Control Plane of the stand-in: every resource's routes, in matching order, and what the
// stand-in refuses. Everything a route changes is written in one transaction together with its
// audit row.
#include "handlers.h"
#include "service.h"

namespace standin {

void Service::addControlPlaneRoutes(Router& router) {
    Routes r{*this, router, log};

    addSystemRoutes(r);
    addAdapterRoutes(r);
    addAPIInstanceRoutes(r);
    addClientRoutes(r);
    addCredentialRoutes(r);
    addAccessLogRoutes(r);
    addAuditRoutes(r);
    addPolicyRoutes(r);
    addPolicyTestRoutes(r);
    addAccountRoutes(r, stateDir);

    // ---- What the stand-in cannot do ----
    for (const char* prefix : {"/api/billing", "/api/teams/[^/]+/billing"}) {
        r.refuse(std::string(prefix) + "(/.*)?", "billing_not_available",
                 "The local stand-in takes no payments; billing exists only on the hosted service.");
    }
    r.refuse(R"(/api/policies/[^/]+/ai/.*)", "ai_not_available",
             "The local stand-in has no AI model; Policy suggestions exist only on the hosted service.");
}

}  // namespace standin
