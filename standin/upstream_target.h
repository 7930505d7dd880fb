// Where an API Instance's proxied requests go and how its upstream credential rides along, read
// from the instance's configuration and sealed credential. The Data Plane reads them once per
// binding it caches; the connection test reads them for the one call it makes.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "crypto.h"
#include "upstream_client.h"

namespace standin {

struct BaseURL {
    std::string scheme;
    std::string hostPort;
    std::string basePath;  // without a trailing slash
};

// The parts of an absolute base URL; nullopt when it has none or holds user information.
std::optional<BaseURL> parseBaseURL(const std::string& url);

// The upstream credential as its auth mode places it: a header, a query pair, or nothing.
struct CredentialPlacement {
    enum class Where { none, header, query };
    Where where = Where::none;
    std::string name;       // a header's name, or the query parameter's (escaped)
    std::string value;      // the header's value, or the query parameter's (escaped)
    bool released = false;  // the auth mode uses the credential

    // Adds the credential to a request's headers or query. False when the mode uses none.
    bool place(HeaderList& headers, std::string& query) const;
};

// Opens the sealed credential (when there is one) and places it as config's auth mode says.
// Throws when the sealed value cannot be opened.
CredentialPlacement credentialPlacement(const Sealer& sealer, const nlohmann::json& config,
                                        const std::string& sealedCredential);

// Everything a proxied request to this API Instance needs of its configuration.
struct UpstreamTarget {
    std::optional<BaseURL> base;  // nullopt: the base URL cannot be used
    std::string rewriteMode;      // append_base_path | replace_base_path | fixed_base_url
    CredentialPlacement credential;
    std::string failure;  // set when the configuration or the credential cannot be read
};

// Never throws: what cannot be read is said in `failure`.
UpstreamTarget upstreamTarget(const Sealer& sealer, const nlohmann::json& config, const std::string& sealedCredential);

// Percent-encodes everything but the unreserved characters (a space as %20).
std::string queryEscape(const std::string& s);

}  // namespace standin
