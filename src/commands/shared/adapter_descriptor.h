// The client's read-only view of an adapter descriptor, decoded from the Control Plane's JSON.
// Decoding is typed: a member of the wrong type is an error, a null member and an absent one leave
// the zero value, and members the record does not name are ignored.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "util/error.h"

namespace zelk::commands {

struct CLIFieldSchema {
    std::string type;
    std::string description;
    bool writeOnly = false;
    // The default as compact JSON text re-encoded from the parsed value; absent: no default.
    std::optional<std::string> defaultJSON;
    std::vector<std::string> enumValues;
    std::shared_ptr<CLIFieldSchema> items;  // the element shape of an array; null: none
    std::map<std::string, CLIFieldSchema> properties;
    std::vector<std::string> required;
};

struct CLIObjectSchema {
    std::string type;
    std::map<std::string, CLIFieldSchema> properties;
    std::vector<std::string> required;
};

struct CLIAccessMethodDescriptor {
    std::string id;
};

struct CLIActionDescriptor {
    std::string name;
    std::string description;
    std::string riskLevel;
    std::vector<std::string> resourceTypes;
    std::vector<std::string> methods;
    std::vector<std::string> aliases;
};

struct CLIPolicyTemplate {
    std::string id;
    std::string name;
    std::string description;
};

struct CLIPolicyHelperDescriptor {
    std::string name;
    std::string description;
};

struct CLIPolicyRuntimeHostFunction {
    std::string name;
    std::string signature;
    std::string description;
};

struct CLIPolicyRuntimeAdapterObject {
    std::string name;
    std::string description;
};

// Lists and limits remember whether they were sent at all (absent or null: nullopt), because the
// JSON output of `adapter policy-runtime` tells the two apart.
struct CLIPolicyRuntimeDescriptor {
    std::optional<std::vector<std::string>> contextFields;
    std::optional<std::vector<CLIPolicyRuntimeHostFunction>> hostFunctions;
    CLIPolicyRuntimeAdapterObject adapterObject;
    std::optional<Json> limits;  // an object when present
};

struct CLIFirstRequestDescriptor {
    std::string title;
    std::string method;
    std::string path;
    std::string body;
    std::string command;
    std::string expectedOutcome;
    std::string sideEffects;
    std::string cost;
};

struct CLIAdapterDescriptor {
    std::string id;
    std::string displayName;
    std::string kind;
    std::string version;
    Json capabilities = Json::object();
    std::vector<CLIAccessMethodDescriptor> accessMethods;
    CLIObjectSchema instanceConfigSchema;
    CLIObjectSchema credentialSchema;
    CLIObjectSchema testConfigSchema;
    CLIObjectSchema testTargetSchema;
    CLIObjectSchema resourceSchema;
    std::map<std::string, CLIObjectSchema> commonConfigSchema;
    std::vector<CLIActionDescriptor> actions;
    std::vector<CLIPolicyTemplate> policyTemplates;
    std::optional<std::vector<CLIPolicyHelperDescriptor>> policyHelpers;
    CLIPolicyRuntimeDescriptor policyRuntime;
    std::optional<CLIFirstRequestDescriptor> firstRequest;
};

// The record of a descriptor object; a member that does not fit fails with
// "decode adapter descriptor: <member path> ...".
Result<CLIAdapterDescriptor> decodeCLIAdapterDescriptor(const Json& response);

// JSON forms of decoded parts, as the JSON output of `adapter actions` and `adapter policy-runtime`
// prints them.
Json actionsJSON(const std::vector<CLIActionDescriptor>& actions);
Json policyHelpersJSON(const std::optional<std::vector<CLIPolicyHelperDescriptor>>& helpers);
Json policyRuntimeJSON(const CLIPolicyRuntimeDescriptor& runtime);

}  // namespace zelk::commands
