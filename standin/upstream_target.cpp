/*
 * Turns an instance's JSON configuration and sealed credential into what a proxied request needs.
 * upstreamTarget drives the work: it reads the base URL and rewrite mode first, then has
 * credentialPlacement open the credential and choose its place. The resulting CredentialPlacement
 * is later applied to a request through place(). Errors inside are exceptions, which
 * upstreamTarget turns into its failure text.
 */
#include "upstream_target.h"

#include <cctype>

namespace standin {

std::optional<BaseURL> parseBaseURL(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return std::nullopt;
    BaseURL u;
    u.scheme = url.substr(0, scheme);
    const std::string rest = url.substr(scheme + 3);
    const auto slash = rest.find('/');
    u.hostPort = rest.substr(0, slash);
    u.basePath = slash == std::string::npos ? "" : rest.substr(slash);
    while (!u.basePath.empty() && u.basePath.back() == '/') u.basePath.pop_back();
    if (u.hostPort.empty() || u.hostPort.find('@') != std::string::npos) return std::nullopt;
    return u;
}

std::string queryEscape(const std::string& s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: isalnum is undefined for negative values, and the shifts below
    // index hex directly. '/' is 0x2F, so it becomes "%2F".
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool CredentialPlacement::place(HeaderList& headers, std::string& query) const {
    switch (where) {
        case Where::none:
            return released;
        case Where::header:
            headers.emplace_back(name, value);
            break;
        case Where::query:
            // Joins name and value as they are, because credentialPlacement has already escaped
            // both.
            query += (query.empty() ? "" : "&") + name + "=" + value;
            break;
    }
    return true;
}

CredentialPlacement credentialPlacement(const Sealer& sealer, const nlohmann::json& config,
                                        const std::string& sealedCredential) {
    CredentialPlacement out;
    const std::string authMode = config.value("auth_mode", std::string("none"));
    if (authMode == "none" || authMode.empty()) return out;
    // A mode that places nothing still counts as releasing the credential.
    out.released = true;
    nlohmann::json credential = nlohmann::json::object();
    // With nothing sealed the object stays empty, so each lookup below yields an empty string
    // rather than throwing.
    if (!sealedCredential.empty()) credential = nlohmann::json::parse(sealer.open(sealedCredential));
    const std::string secret = credential.value("credential", "");
    const std::string location = config.value("auth_location", "");
    using Where = CredentialPlacement::Where;
    if (authMode == "bearer") {
        out = {Where::header, "Authorization", "Bearer " + secret, true};
    } else if (authMode == "basic") {
        out = {Where::header, "Authorization",
               "Basic " + base64Encode(credential.value("username", "") + ":" + credential.value("password", "")),
               true};
    } else if (authMode == "custom_header") {
        out = {Where::header, location, secret, true};
    } else if (authMode == "query") {
        out = {Where::query, queryEscape(location), queryEscape(secret), true};
    }
    return out;
}

UpstreamTarget upstreamTarget(const Sealer& sealer, const nlohmann::json& config, const std::string& sealedCredential) {
    UpstreamTarget out;
    out.rewriteMode = "append_base_path";
    try {
        const auto http = config.find("http");
        if (http != config.end() && http->is_object()) {
            // An unusable URL leaves base empty without setting failure, so callers have to check
            // both.
            out.base = parseBaseURL(http->value("base_url", ""));
            out.rewriteMode = http->value("/rewrite/mode"_json_pointer, out.rewriteMode);
        }
    } catch (const std::exception& e) {
        // This message can be passed on because the credential has not been opened yet at this
        // point.
        out.failure = e.what();
        return out;
    }
    try {
        out.credential = credentialPlacement(sealer, config, sealedCredential);
    } catch (const std::exception&) {
        // Never the parser's message: it would quote the opened credential.
        out.failure = "the upstream credential cannot be read";
    }
    return out;
}

}  // namespace standin
