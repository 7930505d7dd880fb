// The general adapter: exactly what the stand-in's Data Plane implements (rewrite modes, upstream
// auth modes, one path-routed bearer connection), and nothing it does not.
#include "handlers.h"
#include "scripted.h"

namespace standin {

// The list route and the full descriptor both take their id, name, kind and version from here, so
// the two answers can't drift apart.
json generalAdapterSummary() {
    return json{{"id", "general"}, {"display_name", "General HTTP API"}, {"kind", "http"}, {"version", "1"}};
}

// Starts from the summary and adds one section after another, building a new object on each call.
// The schemas only describe the input; the checks that refuse a bad config sit in
// checkGeneralConfig, so a mode added or removed here has to change there as well.
json generalAdapterDescriptor() {
    // Makes a plain schema leaf. Entries that need further keys, such as default, enum or items,
    // are written out by hand below.
    auto field = [](const char* type, const char* description) {
        return json{{"type", type}, {"description", description}};
    };
    json out = generalAdapterSummary();
    // An empty list has to be spelled json::array(), since an empty pair of braces would not give
    // an array.
    out["capabilities"] = {{"auth_modes", {"basic", "bearer", "custom_header", "none", "query"}},
                           {"resources", json::array()},
                           {"setup_formats", {"curl", "dotenv", "json", "prompt", "shell"}}};
    out["access_methods"] = json::array({{{"id", "path_routing"}}});
    // The two enums must match the sets in checkGeneralConfig, or the descriptor would offer a
    // mode that the create route answers with 400. The defaults are only published: the create
    // route stores the config without filling them in. auth_location is not listed as required
    // because only custom_header and query need it.
    out["instance_config_schema"] = {
        {"type", "object"},
        {"required", {"http", "auth_mode"}},
        {"properties",
         {{"http",
           {{"type", "object"},
            {"description", "upstream HTTP settings"},
            {"required", {"base_url"}},
            {"properties",
             {{"base_url", field("string", "upstream base URL (http or https)")},
              {"allowed_methods",
               {{"type", "array"},
                {"description", "method hint for review and Policy templates; does not enforce access"},
                {"items", field("string", "HTTP method")}}},
              {"rewrite",
               {{"type", "object"},
                {"description", "how the request path reaches the upstream"},
                {"properties",
                 {{"mode",
                   {{"type", "string"},
                    {"description", "rewrite mode"},
                    {"default", "append_base_path"},
                    {"enum", {"append_base_path", "replace_base_path", "fixed_base_url"}}}}}}}}}}}},
          {"auth_mode",
           {{"type", "string"},
            {"description", "how the upstream credential is sent"},
            {"default", "none"},
            {"enum", {"none", "bearer", "basic", "custom_header", "query"}}}},
          {"auth_location", field("string", "header name (custom_header) or query parameter name (query)")}}}};
    // Kept as a variable because field() sets only type and description, and the secret also needs
    // the write_only mark.
    json secret = field("string", "upstream secret");
    secret["write_only"] = true;
    // No required list, because the members needed depend on auth_mode: bearer, custom_header and
    // query need credential, basic needs username, none needs nothing.
    out["credential_schema"] = {
        {"type", "object"},
        {"properties",
         {{"credential", secret},
          {"username", field("string", "user name for basic auth")},
          {"password", {{"type", "string"}, {"description", "password for basic auth"}, {"write_only", true}}}}}};
    // Stored defaults for connection tests. The path is called url here but path in the target
    // schema below, and the test route reads each under its own name.
    out["test_config_schema"] = {{"type", "object"},
                                 {"properties",
                                  {{"method", field("string", "HTTP method of the connection test")},
                                   {"url", field("string", "path or URL of the connection test")},
                                   {"headers", field("string", "JSON object of extra headers, as text")},
                                   {"body", field("string", "request body of the connection test")}}}};
    // Values for a single test run; where given, they win over the stored test_config.
    out["test_target_schema"] = {
        {"type", "object"},
        {"properties",
         {{"method", field("string", "HTTP method")}, {"path", field("string", "path below the base URL")}}}};
    out["resource_schema"] = {{"type", "object"}, {"properties", json::object()}};
    out["common_config_schema"] = json::object();
    // The action names are what the rest of the descriptor builds on: the read_only template below
    // allows http.read, so renaming an action means changing that text too.
    out["actions"] = json::array({{{"name", "http.read"},
                                   {"description", "A GET, HEAD or OPTIONS request"},
                                   {"risk_level", "read"},
                                   {"resource_types", json::array()},
                                   {"methods", {"GET", "HEAD", "OPTIONS"}},
                                   {"aliases", json::array()}},
                                  {{"name", "http.write"},
                                   {"description", "A request with any other method"},
                                   {"risk_level", "write"},
                                   {"resource_types", json::array()},
                                   {"methods", {"DELETE", "PATCH", "POST", "PUT"}},
                                   {"aliases", json::array()}}});
    out["policy_templates"] = json::array(
        {{{"id", "read_only"}, {"name", "Read only"}, {"description", "Allow http.read and deny everything else"}}});
    out["policy_helpers"] = policyHelpersDescriptor();
    out["policy_runtime"] = policyRuntimeDescriptor();
    // GET falls under http.read, so this sample request also fits the read_only template. The
    // token and endpoint in the command are literal placeholders that nothing here fills in.
    out["first_request"] = {{"title", "Read the upstream root"},
                            {"method", "GET"},
                            {"path", "/"},
                            {"body", ""},
                            {"command", "curl -H 'Authorization: Bearer <token>' <endpoint>/"},
                            {"expected_outcome", "the upstream's answer, with an X-ZELK-Request-ID header"},
                            {"side_effects", "none for a read-only upstream"},
                            {"cost", "one request"}};
    return out;
}

void addAdapterRoutes(Routes& r) {
    r.get(R"(/api/adapters)", [](Service&, const Request&, Response&) {
        return json{{"items", json::array({generalAdapterSummary()})}};
    });
    r.get(R"(/api/adapters/([^/]+))", [](Service&, const Request& req, Response&) {
        // The match is exact and case-sensitive, so "General" also gets the 404.
        if (req.matches[1] != "general")
            throw ApiError(404, "zelk_not_found", "adapter_not_found",
                           "The local stand-in implements only the general adapter.");
        return generalAdapterDescriptor();
    });
}

}  // namespace standin
