// Identity-provider endpoints for the fake Control Plane: the device authorization and token
// endpoints of the OAuth device grant, served by the same FakeServer so that a whole sign-in
// runs over real HTTP in tests.
//
//   FakeServer server;
//   programWorkOSSignIn(server, {idp::tokenError("authorization_pending"), idp::tokens()});
//   ... run `zelk login` with ZELK_API_BASE=server.url() ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_server.h"

namespace zelk::testing {

inline constexpr const char* kIdpDevicePath = "/idp/device_authorization";
inline constexpr const char* kIdpTokenPath = "/idp/token";
inline constexpr const char* kIdpClientID = "client_fake_idp";
inline constexpr const char* kIdpUserCode = "WDJB-MJHT";
inline constexpr const char* kIdpDeviceCode = "device-code-secret";
inline constexpr const char* kIdpAccessToken = "idp-access-token-secret";

namespace idp {
FakeResponse deviceAuthorization(int64_t expiresIn = 600, int64_t interval = 5);
// An OAuth error answer such as authorization_pending, slow_down, access_denied, expired_token.
FakeResponse tokenError(const std::string& code, int status = 400);
FakeResponse tokens();
}  // namespace idp

// The sign-in configuration of WorkOS mode, naming the server's own identity-provider routes.
nlohmann::json workOSAuthConfig(const FakeServer& server);

// Programs everything a WorkOS sign-in asks of the server: the configuration, the device
// authorization, the token answers in order, the exchange for `sessionToken`, the session and
// the Team list.
void programWorkOSSignIn(FakeServer& server, std::vector<FakeResponse> tokenAnswers, const std::string& sessionToken,
                         const nlohmann::json& session, const nlohmann::json& teams);

}  // namespace zelk::testing
