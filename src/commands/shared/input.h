// Reading JSON input from flags, files and standard input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context.h"
#include "json/json.h"
#include "util/error.h"

namespace zelk::commands {

// The trimmed text when it is a JSON object (or null); "{}" for blank text with allowEmpty,
// empty text without. Else "<label> must be a valid JSON object: <decoder message>".
Result<std::string> parseJSONObject(std::string_view text, std::string_view label, bool allowEmpty);
// parseJSONObject, decoded: nothing for an empty result or a JSON null.
Result<std::optional<Json>> parseJSONObjectMap(std::string_view text, std::string_view label, bool allowEmpty);
// Blank text: nothing happens. Else the text must be a JSON object (or null) and its value is
// stored in the body under the key.
Status setJSONObject(Json& body, std::string_view key, std::string_view text, std::string_view label);

// Input from the --<name>-json text or the --<name> file (relative to the working directory;
// "-" is a file of that name). Result: the trimmed text, which must be valid JSON.
Result<std::string> readJSONArgOrFile(const Context& ctx, std::string_view inlineText, std::string_view path,
                                      std::string_view name);
// Credential JSON from --credential-file or (fromStdin) standard input; "{}" when neither is
// given and allowDefault. Result: the trimmed text, which must be valid JSON.
Result<std::string> readCredentialInputWithDefault(const Context& ctx, std::string_view path, bool fromStdin,
                                                   bool allowDefault);

}  // namespace zelk::commands
