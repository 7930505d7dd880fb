// Human documents: a single JSON object printed as a title, label-and-value lines for its
// scalar fields, and one section per nested object or list of objects.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"
#include "json/json.h"
#include "util/error.h"

namespace zelk::output {

// Sections nested deeper than this print their whole content as compact JSON on one line, so no
// document, however deep, can exhaust the stack.
inline constexpr int kMaxDocumentDepth = 100;

// Styles follow standard output's terminal facts in `ctx`, whatever the writer.
Status writeHumanDocument(const Context& ctx, std::ostream& w, const Json& object);
Status writeHumanDocumentSection(const Context& ctx, std::ostream& w, std::string_view label, const Json& value,
                                 int depth);
Status writeHumanDocumentSectionItems(const Context& ctx, std::ostream& w, const Json& items, int depth);

struct HumanDocumentFields {
    std::vector<std::string> fields;    // scalars, null, empty arrays, arrays not starting with an object
    std::vector<std::string> sections;  // objects and non-empty arrays starting with an object
};
// The object's keys in preferred order, split into fields and sections.
HumanDocumentFields splitHumanDocumentFields(const Json& object);

std::string humanDocumentTitle(const Json& object);
// The item's name, case id or id, else "Item N" (N = index + 1).
std::string humanItemTitle(const Json& object, size_t index);
// A key as a display label: "api_instance_id" -> "API Instance ID", "expires_at" -> "Expires At".
std::string humanLabel(std::string_view key);
// The display text of a field value: "(none)" (muted) for null and empty arrays, array elements
// joined with ", ", everything else as humanValue.
std::string humanDocumentScalar(const Context& ctx, const Json& value);
// A list of strings joined with ", "; "(none)" (muted) when empty.
std::string humanDocumentScalar(const Context& ctx, const std::vector<std::string>& values);

// "label: text" with the label styled; nothing when the text is blank. Write errors are ignored.
void writeAdapterLine(const Context& ctx, std::ostream& w, std::string_view label, std::string_view text);

}  // namespace zelk::output
