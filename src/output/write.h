// The shared writers: every result a command prints goes through these. JSON mode prints the
// value as indented JSON; human mode prints lists as tables and single objects as documents;
// quiet mode prints nothing. Suggested follow-up commands ("Next:") go to standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"
#include "json/json.h"
#include "util/error.h"

namespace zelk::output {

// ---- Output mode ----

// True only when --output, trimmed and lower-cased, is "json".
bool cliOutputJSON(const Context& ctx);
// Accepts "json", "human", "table", "text" and empty (trimmed, any case); else
// "--output must be human or json".
Status validateCLIOutput(const Context& ctx);

// ---- Human text of values ----

// The order of well-known keys in table columns and document fields.
const std::vector<std::string>& preferredKeyOrder();
// The object's keys: first those of the preferred order, in that order, then the rest in byte order.
std::vector<std::string> preferredHumanKeys(const Json& object);
// The keys of preferredHumanKeys whose value is null or a scalar, at most the first ten.
std::vector<std::string> humanTableKeys(const Json& object);

// One value as human text: strings unchanged, null empty, numbers in their short general form,
// booleans as true/false, objects and arrays as compact JSON cut at 160 bytes.
std::string humanValue(const Json& value);
// Re-encodes JSON text compactly (sorted keys, HTML-sensitive characters escaped), cut to 157
// bytes plus "..." when longer than 160. Text that is not JSON is returned unchanged.
std::string compactHumanJSON(std::string_view bytes);

// ---- Writers: each returns the first write error; with --quiet none prints anything ----

// Quiet: nothing. JSON mode: indented JSON and a newline. Human mode: writeHuman.
Status writeJSON(const Context& ctx, const Json& value);
// Quiet: nothing. JSON mode: one compact line (for streams). Human mode: writeHuman.
Status writeJSONLine(const Context& ctx, const Json& value);
// Checks --output, then an object goes to writeHumanMap and anything else to writeHumanScalar.
Status writeHuman(const Context& ctx, const Json& value);
// A list response as a table, a client with its bindings, anything else as a human document.
Status writeHumanMap(const Context& ctx, const Json& object);
// humanValue of the value and a newline.
Status writeHumanScalar(const Context& ctx, const Json& value);
// A list of objects as a table; `columns` empty: derived from the items. A list holding
// anything but objects prints every item's humanValue on its own line instead.
Status writeHumanItemsWithColumns(const Context& ctx, const Json& items, const std::vector<std::string>& columns);

// Follow-up command lines for a printed result, computed from the value under a key.
using NextCommandsFunc = std::function<std::vector<std::string>(const std::string&)>;

// A failed response's error is returned unchanged and nothing is printed; else writeJSON.
Status writeHTTPJSON(const Context& ctx, const Result<Json>& response);
// writeHTTPJSON, then the "Next:" block built from the string under `key` (when not blank).
Status writeHTTPJSONWithNext(const Context& ctx, const Result<Json>& response, std::string_view key,
                             const NextCommandsFunc& next);
// "Next:" and the lines, indented by two spaces, on standard error; only in human mode, not quiet.
Status writeNextCommands(const Context& ctx, const std::vector<std::string>& lines);
// A failed response's error is returned unchanged; else writeJSONWithHumanColumns.
Status writeHTTPJSONWithHumanColumns(const Context& ctx, const Result<Json>& response,
                                     const std::vector<std::string>& columns);
// Quiet or JSON mode: writeJSON. Human mode: the object's `items` as a table with the given
// columns, or the whole object through writeHuman when it has no `items` list.
Status writeJSONWithHumanColumns(const Context& ctx, const Json& object, const std::vector<std::string>& columns);

// Writes text to a stream, turning a failed write into an error that names the stream.
Status writeText(std::ostream& stream, std::string_view text, std::string_view streamName);

}  // namespace zelk::output
