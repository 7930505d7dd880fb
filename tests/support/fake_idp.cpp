/*
 * Builds canned OAuth answers and registers them on one FakeServer beside the Control Plane's own
 * sign-in routes. The configuration answer names device and token URLs on that same server, so a
 * client that follows it comes back to the routes programmed here.
 */
#include "support/fake_idp.h"

namespace zelk::testing {

namespace idp {

FakeResponse deviceAuthorization(int64_t expiresIn, int64_t interval) {
    return FakeResponse::jsonValue(
        200, nlohmann::json{
                 {"device_code", kIdpDeviceCode},
                 {"user_code", kIdpUserCode},
                 {"verification_uri", "https://idp.example/activate"},
                 {"verification_uri_complete", std::string("https://idp.example/activate?user_code=") + kIdpUserCode},
                 {"expires_in", expiresIn},
                 {"interval", interval},
             });
}

FakeResponse tokenError(const std::string& code, int status) {
    // The description is derived from the code: tokenError("slow_down") answers 400 with the
    // description "slow_down (fake)".
    return FakeResponse::jsonValue(status, nlohmann::json{{"error", code}, {"error_description", code + " (fake)"}});
}

FakeResponse tokens() {
    return FakeResponse::jsonValue(
        200, nlohmann::json{{"access_token", kIdpAccessToken}, {"refresh_token", "idp-refresh-token-secret"}});
}

}  // namespace idp

// The URLs contain the port, so the server must already be bound.
nlohmann::json workOSAuthConfig(const FakeServer& server) {
    return {
        {"mode", "workos"},
        {"client_id", kIdpClientID},
        {"device_authorization_url", server.url() + kIdpDevicePath},
        {"device_token_url", server.url() + kIdpTokenPath},
    };
}

void programWorkOSSignIn(FakeServer& server, std::vector<FakeResponse> tokenAnswers, const std::string& sessionToken,
                         const nlohmann::json& session, const nlohmann::json& teams) {
    // These routes are not optional, so a sign-in that stops early leaves answers that verify()
    // reports.
    server.on("GET", "/api/auth/config", FakeResponse::jsonValue(200, workOSAuthConfig(server)));
    server.on("POST", kIdpDevicePath, idp::deviceAuthorization());
    // Of these routes only this one takes a caller's sequence: given authorization_pending and
    // then tokens, the first poll gets 400 and later ones 200.
    server.on("POST", kIdpTokenPath, std::move(tokenAnswers));
    server.on("POST", "/api/auth/cli/session",
              FakeResponse::jsonValue(200, nlohmann::json{{"session_token", sessionToken}}));
    server.on("GET", "/api/auth/session", FakeResponse::jsonValue(200, session));
    server.on("GET", "/api/teams", FakeResponse::jsonValue(200, teams));
}

}  // namespace zelk::testing
