/*
 * Turns command results into JSON or human text and writes them to the context's streams. Quiet
 * mode is tested first in most writers, then JSON mode; what is left goes to the human path, which
 * rejects unknown modes before printing. There an object becomes a table, a client with its
 * bindings, or a document, and other values become one line. Long tables and re-indented JSON text
 * pass through a buffer that is drained as it fills, so each such writer ends by writing the
 * remainder.
 */
#include "output/write.h"

#include <algorithm>
#include <ostream>
#include <set>

#include "json/members.h"
#include "output/document.h"
#include "output/table.h"
#include "output/terminal.h"
#include "util/text.h"

namespace zelk::output {
namespace {

// Counted in bytes, not characters, and including the ellipsis.
constexpr size_t kHumanJSONLimit = 160;
constexpr std::string_view kEllipsis = "...";

// " JSON " and "json" therefore select the same mode.
std::string normalisedOutput(const Context& ctx) { return text::toLower(text::trim(ctx.flags.output)); }

bool isScalarOrNull(const Json& v) { return !v.is_structured(); }

// Compact JSON cut to the human limit. The cut never splits a UTF-8 sequence.
std::string cutHumanJSON(std::string encoded) {
    // A text of exactly 160 bytes stays whole; one of 161 keeps at most 157 bytes, which leaves
    // room for the three dots.
    if (encoded.size() <= kHumanJSONLimit) return encoded;
    return std::string(text::cutUTF8(encoded, kHumanJSONLimit - kEllipsis.size())) + std::string(kEllipsis);
}

Status writeOut(const Context& ctx, std::string_view text) { return writeText(*ctx.out, text, "standard output"); }

// Writes a chunk of a long output and empties the buffer for the next one.
Status drainOut(const Context& ctx, std::string& chunk) {
    // The renderer goes on appending to this same buffer, so without the clear every later drain
    // would repeat earlier rows. It is emptied after a failed write too.
    auto st = writeOut(ctx, chunk);
    chunk.clear();
    return st;
}

// Items that are not all objects cannot form a table: each prints on its own line.
Status writeHumanItemLines(const Context& ctx, const Json& items) {
    std::string out;
    for (const auto& item : items) out += humanValue(item) + "\n";
    return writeOut(ctx, out);
}

}  // namespace

Status writeText(std::ostream& stream, std::string_view text, std::string_view streamName) {
    // Nothing to write counts as success without looking at the stream, so callers can pass an
    // empty remainder after the last drain.
    if (text.empty()) return {};
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushing before the check brings out an error that buffering would otherwise hide until
    // later.
    stream.flush();
    if (!stream) return Error("write " + std::string(streamName) + ": output error");
    return {};
}

bool cliOutputJSON(const Context& ctx) { return normalisedOutput(ctx) == "json"; }

Status validateCLIOutput(const Context& ctx) {
    const std::string mode = normalisedOutput(ctx);
    // An unset mode counts as human. The writers here test only for "json", so the other accepted
    // words all give the same output.
    if (mode.empty() || mode == "json" || mode == "human" || mode == "table" || mode == "text") return {};
    return Error("--output must be human or json");
}

const std::vector<std::string>& preferredKeyOrder() {
    // Built on the first call and kept until exit, so the returned reference stays valid.
    static const std::vector<std::string> order = {
        "id",
        "api_instance_id",
        "client_id",
        "client_binding_id",
        "policy_id",
        "policy_binding_id",
        "user_id",
        "email",
        "display_name",
        "avatar_url",
        "auth_provider",
        "name",
        "adapter_id",
        "binding_alias",
        "status",
        "decision",
        "reason",
        "action",
        "method",
        "route_mode",
        "access_method",
        "credential_type",
        "credential_shape_id",
        "api_key_id",
        "expires_at",
        "csrf_header",
        "last_used_at",
        "created_at",
        "updated_at",
    };
    return order;
}

std::vector<std::string> preferredHumanKeys(const Json& object) {
    std::vector<std::string> keys;
    if (!object.is_object()) return keys;
    const auto& preferred = preferredKeyOrder();
    // Walking the preferred list rather than the object is what puts these keys in list order.
    for (const auto& key : preferred) {
        if (object.contains(key)) keys.push_back(key);
    }
    // Json objects iterate in byte order already.
    for (const auto& [key, value] : object.items()) {
        if (std::find(preferred.begin(), preferred.end(), key) == preferred.end()) keys.push_back(key);
    }
    return keys;
}

std::vector<std::string> humanTableKeys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& key : preferredHumanKeys(object)) {
        // The limit counts accepted keys only: a nested object or array is passed over without
        // using up one of the ten places.
        if (keys.size() == 10) break;
        if (isScalarOrNull(object.at(key))) keys.push_back(key);
    }
    return keys;
}

std::string humanValue(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return "";
        case Json::value_t::string:
            // Newlines and tabs are kept, so a string can span several lines; the table renderer
            // splits such a cell itself.
            return terminalSafe(value.get_ref<const std::string&>());
        case Json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return formatHumanNumber(numberValue(value));
        default:
            // Cutting comes before escaping, so the cut cannot split an escape that terminalSafe
            // adds.
            return terminalSafe(cutHumanJSON(encodeJSON(value, false)));
    }
}

std::string compactHumanJSON(std::string_view bytes) {
    auto parsed = parseJSON(bytes);
    // Text that does not parse is escaped but not cut, whatever its length.
    if (!parsed) return terminalSafe(bytes);
    // Soft-wrapping at 160 columns never applies: the cut text is at most 160 bytes.
    return terminalSafe(cutHumanJSON(encodeJSON(*parsed, false)));
}

Status writeJSON(const Context& ctx, const Json& value) {
    if (ctx.flags.quiet) return {};
    if (cliOutputJSON(ctx)) return writeOut(ctx, encodeJSON(value, true) + "\n");
    // An unknown mode also ends up here, and writeHuman turns it into an error before anything is
    // printed.
    return writeHuman(ctx, value);
}

Status writeJSONLine(const Context& ctx, const Json& value) {
    if (ctx.flags.quiet) return {};
    if (cliOutputJSON(ctx)) return writeOut(ctx, encodeJSON(value, false) + "\n");
    return writeHuman(ctx, value);
}

Status writeHuman(const Context& ctx, const Json& value) {
    if (ctx.flags.quiet) return {};
    if (auto st = validateCLIOutput(ctx); !st) return st;
    if (value.is_object()) return writeHumanMap(ctx, value);
    return writeHumanScalar(ctx, value);
}

namespace {

// A chain of nested clients is followed only so far; deeper ones print as documents.
Status writeHumanMapAt(const Context& ctx, const Json& object, int depth) {
    // A list under "items" takes precedence over "client", and the object's other members are then
    // not printed.
    const Json* items = findMember(object, "items");
    if (items && items->is_array()) return writeHumanItemsWithColumns(ctx, *items, {});

    const Json* client = findMember(object, "client");
    // At the depth limit a nested client is no longer unfolded, and the whole object goes to the
    // document writer, which bounds the recursion.
    if (client && client->is_object() && depth < kMaxDocumentDepth) {
        if (auto st = writeHumanMapAt(ctx, *client, depth + 1); !st) return st;
        const Json* bindings = findMember(object, "bindings");
        if (bindings && bindings->is_array()) {
            if (auto st = writeOut(ctx, "\n"); !st) return st;
            return writeHumanItemsWithColumns(ctx, *bindings, {});
        }
        // Without bindings, the other members follow once, after the client.
        Json rest = object;
        // The client has just been printed, so it is removed from a copy to keep it from appearing
        // twice. If it was the only member, the blank line is left out as well.
        rest.erase("client");
        if (rest.empty()) return {};
        if (auto st = writeOut(ctx, "\n"); !st) return st;
        return writeHumanDocument(ctx, *ctx.out, rest);
    }
    return writeHumanDocument(ctx, *ctx.out, object);
}

}  // namespace

Status writeHumanMap(const Context& ctx, const Json& object) {
    if (ctx.flags.quiet) return {};
    return writeHumanMapAt(ctx, object, 0);
}

Status writeHumanScalar(const Context& ctx, const Json& value) {
    if (ctx.flags.quiet) return {};
    return writeOut(ctx, humanValue(value) + "\n");
}

Status writeHumanItemsWithColumns(const Context& ctx, const Json& items, const std::vector<std::string>& columns) {
    if (ctx.flags.quiet) return {};
    if (!items.is_array()) return writeHumanScalar(ctx, items);
    // Gathers the union of the items' keys without duplicates. The limit of ten applies per item,
    // so items with different keys can together yield more than ten columns.
    std::set<std::string> seen;
    for (const auto& item : items) {
        // This check runs over the items before any output, so the fallback never follows a
        // half-printed table.
        if (!item.is_object()) return writeHumanItemLines(ctx, items);
        for (auto& key : humanTableKeys(item)) seen.insert(std::move(key));
    }
    HumanTable table;
    if (!columns.empty()) {
        table.headers = columns;
    } else {
        // An object with null values serves only to pass the gathered keys through
        // preferredHumanKeys, which puts them in display order.
        Json keySet = Json::object();
        for (const auto& key : seen) keySet[key] = nullptr;
        table.headers = preferredHumanKeys(keySet);
    }
    for (const auto& item : items) {
        std::vector<std::string> row;
        for (const auto& column : table.headers) {
            auto it = item.find(column);
            // A column chosen because one item has a scalar there may meet an object or array in
            // another; humanValue then shows it as cut JSON.
            row.push_back(it == item.end() ? "" : humanValue(*it));
        }
        table.rows.push_back(std::move(row));
    }
    // With derived columns an empty list has no headers and prints nothing; with named columns it
    // still prints the header line.
    std::string out;
    if (auto st = renderHumanTableTo(table, out, [&ctx](std::string& chunk) { return drainOut(ctx, chunk); }); !st) {
        return st;
    }
    // Writes the rows added since the last drain, which is the whole table when it stayed under
    // one chunk.
    return writeOut(ctx, out);
}

Status writeHTTPJSON(const Context& ctx, const Result<Json>& response) {
    if (!response) return response.error();
    return writeJSON(ctx, *response);
}

Status writeHTTPJSONWithNext(const Context& ctx, const Result<Json>& response, std::string_view key,
                             const NextCommandsFunc& next) {
    if (!response) return response.error();
    if (auto st = writeJSON(ctx, *response); !st) return st;
    const Json* value = findMember(*response, key);
    if (!value || !value->is_string()) return {};
    const std::string& text = value->get_ref<const std::string&>();
    // Blankness is judged on the trimmed string, but the callback receives the untrimmed one. An
    // empty callback is skipped, since calling it would throw.
    if (text::trim(text).empty() || !next) return {};
    return writeNextCommands(ctx, next(text));
}

Status writeNextCommands(const Context& ctx, const std::vector<std::string>& lines) {
    // Callers need not test the mode: the hints are dropped here in quiet and JSON mode.
    if (ctx.flags.quiet || cliOutputJSON(ctx) || lines.empty()) return {};
    std::string out = "Next:\n";
    // Layout is not kept, so a newline inside a command shows as \x0a and cannot start a line of
    // its own.
    for (const auto& line : lines) out += "  " + terminalSafe(line, false) + "\n";
    return writeText(*ctx.err, out, "standard error");
}

Status writeHTTPJSONWithHumanColumns(const Context& ctx, const Result<Json>& response,
                                     const std::vector<std::string>& columns) {
    if (!response) return response.error();
    return writeJSONWithHumanColumns(ctx, *response, columns);
}

Status writeJSONWithHumanColumns(const Context& ctx, const Json& object, const std::vector<std::string>& columns) {
    // Both cases are passed on because writeJSON handles quiet and JSON mode itself.
    if (ctx.flags.quiet || cliOutputJSON(ctx)) return writeJSON(ctx, object);
    if (auto st = validateCLIOutput(ctx); !st) return st;
    const Json* items = findMember(object, "items");
    if (items && items->is_array()) return writeHumanItemsWithColumns(ctx, *items, columns);
    return writeHuman(ctx, object);
}

Status writeJSONTextWithHumanColumns(const Context& ctx, std::string_view text,
                                     const std::vector<std::string>& columns) {
    // Only a plain JSON object can be handled as text. Anything else is decoded first, so a parse
    // error is returned even in quiet mode.
    if (!isPlainJSON(text) || !jsonTextIsObject(text)) {
        auto decoded = parseJSON(text);
        if (!decoded) return decoded.error();
        return writeJSONWithHumanColumns(ctx, *decoded, columns);
    }
    if (ctx.flags.quiet) return {};
    const auto drain = [&ctx](std::string& chunk) { return drainOut(ctx, chunk); };
    std::string out;
    if (cliOutputJSON(ctx)) {
        if (auto st = encodeJSONText(text, true, out, drain); !st) return st;
        // Added after the last piece, so the output ends in a newline just as writeJSON's does.
        out += '\n';
        return writeOut(ctx, out);
    }
    if (auto st = validateCLIOutput(ctx); !st) return st;
    // A table straight from the text needs named columns and items that are all objects; any
    // other shape is printed from the decoded value.
    const auto items = jsonTextMember(text, "items");
    // Without named columns the headers must be derived from the items' keys, which the decoded
    // path does.
    if (!items || !jsonTextIsArray(*items) || columns.empty()) {
        return writeJSONWithHumanColumns(ctx, jsonTextValue(text), columns);
    }
    const auto elements = jsonTextElements(*items);
    HumanTable table;
    table.headers = columns;
    table.rows.reserve(elements.size());
    for (const auto& element : elements) {
        // Rows are only collected in this loop and rendered after it, so switching to the decoded
        // path here cannot print anything twice.
        if (!jsonTextIsObject(element)) return writeJSONWithHumanColumns(ctx, jsonTextValue(text), columns);
        const auto members = jsonTextMembers(element);
        std::vector<std::string> row;
        row.reserve(columns.size());
        for (const auto& column : columns) {
            const std::string_view* found = nullptr;
            for (const auto& m : members) {
                // The search does not stop at the first match, so the last of several equal keys
                // wins: {"a":1,"a":2} shows 2.
                if (m.key == column) found = &m.value;
            }
            // Only the members that fill a column are decoded; the rest of the element stays text.
            // A missing key gives an empty cell, as in writeHumanItemsWithColumns.
            row.push_back(found ? humanValue(jsonTextValue(*found)) : std::string());
        }
        table.rows.push_back(std::move(row));
    }
    if (auto st = renderHumanTableTo(table, out, drain); !st) return st;
    return writeOut(ctx, out);
}

}  // namespace zelk::output
