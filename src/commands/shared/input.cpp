/*
 * Turns text from flags, files and streams into checked JSON. The parser serves mainly as a check:
 * most functions return the trimmed original text, so its formatting survives. For object values,
 * parseJSONObject checks, parseJSONObjectMap decodes and setJSONObject stores the result in a
 * request body. The two readers first settle on one source, refusing two at once, and accept JSON
 * of whatever kind.
 */
#include "commands/shared/input.h"

#include "json/members.h"
#include "util/files.h"
#include "util/text.h"

namespace zelk::commands {
namespace {

// Trimmed input that must be JSON of any kind.
Result<std::string> validJSONInput(std::string_view input, const std::string& message) {
    std::string trimmed = text::trim(input);
    if (!parseJSON(trimmed)) return Error(message);
    return trimmed;
}

}  // namespace

Result<std::string> parseJSONObject(std::string_view text, std::string_view label, bool allowEmpty) {
    std::string trimmed = text::trim(text);
    // Empty text keeps blank input distinct from a typed JSON null, which is returned as "null".
    if (trimmed.empty()) return std::string(allowEmpty ? "{}" : "");
    auto parsed = parseJSON(trimmed);
    std::string problem;
    if (!parsed) {
        problem = parsed.error().message();
    } else if (!parsed->is_object() && !parsed->is_null()) {
        problem = std::string("cannot decode ") + jsonTypeName(*parsed) + " into a JSON object";
    }
    if (!problem.empty()) return Error(std::string(label) + " must be a valid JSON object: " + problem);
    return trimmed;
}

Result<std::optional<Json>> parseJSONObjectMap(std::string_view text, std::string_view label, bool allowEmpty) {
    auto checked = parseJSONObject(text, label, allowEmpty);
    if (!checked) return checked.error();
    // Reached for blank text without allowEmpty; with it the text is already "{}" and an empty
    // object is returned.
    if (checked->empty()) return std::optional<Json>();
    auto parsed = parseJSON(*checked);
    if (!parsed) return Error(std::string(label) + " must be a valid JSON object: " + parsed.error().message());
    if (parsed->is_null()) return std::optional<Json>();
    return std::optional<Json>(std::move(*parsed));
}

Status setJSONObject(Json& body, std::string_view key, std::string_view text, std::string_view label) {
    // Returns before the body is looked at, so a body of another type is no error when there is
    // nothing to set.
    if (text::trim(text).empty()) return {};
    auto value = parseJSONObjectMap(text, label, false);
    if (!value) return value.error();
    // Assigning a member to a null value would silently make it an object, sending a body
    // nobody wrote.
    if (!body.is_object()) return Error("cannot set " + std::string(key) + ": the request body is not a JSON object");
    // Blank text has already returned, so a missing value can only mean a typed null. It is stored
    // as an explicit null, replacing what the key held.
    body[std::string(key)] = value->has_value() ? std::move(**value) : Json(nullptr);
    return {};
}

Result<std::string> readJSONArgOrFile(const Context& ctx, std::string_view inlineText, std::string_view path,
                                      std::string_view name) {
    const std::string n(name);
    // Tests for empty, not blank: an inline text of spaces counts as given and conflicts with a
    // path.
    if (!inlineText.empty() && !path.empty()) return Error("use only one of --" + n + "-json or --" + n);
    std::string input;
    if (!inlineText.empty()) {
        input = std::string(inlineText);
    } else if (path.empty()) {
        return Error(n + " input is required");
    } else {
        auto data = util::readWholeFile(ctx.workingDir, path);
        if (!data) return data.error();
        input = std::move(*data);
    }
    return validJSONInput(input, n + " input must be valid JSON");
}

Result<std::string> readCredentialInputWithDefault(const Context& ctx, std::string_view path, bool fromStdin,
                                                   bool allowDefault) {
    if (!path.empty() && fromStdin) return Error("use only one of --credential-file or --credential-stdin");
    // Starts as a success only to have a value; the branches that do not return replace it.
    Result<std::string> data = std::string();
    if (!path.empty()) {
        data = util::readWholeFile(ctx.workingDir, path);
    } else if (fromStdin) {
        data = util::readWholeStream(ctx.in);
    } else if (allowDefault) {
        return std::string("{}");
    } else {
        return Error("credential input is required: use --credential-file or --credential-stdin");
    }
    if (!data) return data.error();
    return validJSONInput(*data, "credential input must be valid JSON");
}

}  // namespace zelk::commands
