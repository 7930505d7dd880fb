/*
 * Prints a JSON object for people to read: a title, then one line per simple field, then an
 * indented section per nested object or list of objects. writeHumanDocument splits the keys into
 * these two groups and hands the second to writeHumanDocumentSection, which recurses into objects
 * and passes arrays to writeHumanDocumentSectionItems; that one calls back for sections inside an
 * item. The depth passed along sets the indent and also limits the recursion. Write failures
 * travel back up as a Status, and the first one seen ends the output.
 */
#include "output/document.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <utility>

#include "output/style.h"
#include "output/terminal.h"
#include "output/write.h"
#include "util/text.h"

namespace zelk::output {
namespace {

// Writes without flushing; a failed stream becomes the document's error.
Status put(std::ostream& w, std::string_view text) {
    w.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!w) return Error("write output: output error");
    return {};
}

std::string indentOf(int depth) { return std::string(static_cast<size_t>(depth) * 2, ' '); }

// Gives null for a key that is missing, not a string or empty, so callers need one test. The
// pointer refers into the object and is valid only while that object is unchanged.
const std::string* nonEmptyString(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    const auto& s = it->get_ref<const std::string&>();
    return s.empty() ? nullptr : &s;
}

// Only the first element of an array is looked at: [{}, 1] becomes a section, while [1, {}] stays
// a field on one line.
bool holdsObjects(const Json& v) { return v.is_object() || (v.is_array() && !v.empty() && v.front().is_object()); }

// The key whose value titles a list item, if any.
const char* itemTitleKey(const Json& item) {
    // Order matters: a non-empty name wins over case_id, and case_id over id.
    for (const char* key : {"name", "case_id", "id"}) {
        if (nonEmptyString(item, key)) return key;
    }
    return nullptr;
}

std::string resourceName(std::string_view id) {
    static const std::array<std::pair<std::string_view, std::string_view>, 9> names = {{
        {"api_", "API Instance"},
        {"cli_", "Client"},
        {"bind_", "Client Binding"},
        {"pol_", "Policy"},
        {"pbind_", "Policy Binding"},
        {"prul_", "Policy Definition"},
        {"aud_", "Audit Event"},
        {"xlog_", "Access Log Event"},
        {"req_", "Request"},
    }};
    // No prefix in the table begins another one, so the order of entries does not affect the
    // match.
    for (const auto& [prefix, name] : names) {
        if (text::startsWith(id, prefix)) return std::string(name);
    }
    return "ZELK Resource";
}

// The word with its first character (not byte) upper-cased.
std::string upperFirst(const std::string& word) {
    // Created once on first use and kept for the life of the process. If the locale cannot be
    // created, letters outside ASCII stay as they are.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    const text::Rune first = text::decodeRune(word, 0);
    // A word whose first bytes do not decode is returned unchanged.
    if (!first.valid) return word;
    char32_t upper = first.value;
    if (upper < 0x80) {
        if (upper >= 'a' && upper <= 'z') upper -= 'a' - 'A';
    } else if (utf8 != nullptr) {
        upper = static_cast<char32_t>(towupper_l(static_cast<wint_t>(upper), utf8));
    }
    std::string out;
    text::appendUTF8(out, upper);
    // The original character is cut by its own byte length, since its upper-case form may take a
    // different number of bytes.
    return out + word.substr(static_cast<size_t>(first.length));
}

std::string scalarAt(const Context& ctx, const Json& value, int depth) {
    if (value.is_null()) return render(ctx, mutedStyle, "(none)");
    // Past the depth limit an array goes to humanValue as a whole instead of recursing further.
    if (!value.is_array() || depth >= kMaxDocumentDepth) return humanValue(value);
    if (value.empty()) return render(ctx, mutedStyle, "(none)");
    std::string out;
    for (const auto& element : value) {
        if (!out.empty()) out += ", ";
        // Inner arrays are joined with the same separator, so nesting is flattened: a, [b, c]
        // reads as a, b, c. An empty inner array shows as "(none)".
        out += scalarAt(ctx, element, depth + 1);
    }
    return out;
}

// "<indent><label>: <value>" lines of an object's fields, printed even when the value is empty.
Status writeFieldLines(const Context& ctx, std::ostream& w, const Json& object, const std::vector<std::string>& keys,
                       const std::string& indent, const char* skip) {
    for (const auto& key : keys) {
        // The skipped key is the one already shown as the item's title; null skips nothing.
        if (skip && key == skip) continue;
        std::string line =
            indent + render(ctx, labelStyle, humanLabel(key)) + ": " + humanDocumentScalar(ctx, object.at(key)) + "\n";
        if (auto st = put(w, line); !st) return st;
    }
    return {};
}

}  // namespace

Status writeHumanDocument(const Context& ctx, std::ostream& w, const Json& object) {
    if (!object.is_object() || object.empty()) {
        auto st = put(w, render(ctx, mutedStyle, "(no details)") + "\n");
        w.flush();
        return st;
    }
    if (auto st = put(w, render(ctx, titleStyle, humanDocumentTitle(object)) + "\n"); !st) return st;
    const auto split = splitHumanDocumentFields(object);
    for (const auto& key : split.fields) {
        // Already safe (and possibly styled): written as it is.
        const std::string value = humanDocumentScalar(ctx, object.at(key));
        // Blank values get no line here, unlike the fields inside sections. The write is not
        // checked at this point: a failure stays set in the stream and is caught by the next put
        // or by the check after the flush.
        if (!text::trim(value).empty()) w << render(ctx, labelStyle, humanLabel(key)) << ": " << value << "\n";
    }
    for (const auto& key : split.sections) {
        if (auto st = put(w, "\n"); !st) return st;
        // Top-level sections start at depth 0, each after a blank line.
        if (auto st = writeHumanDocumentSection(ctx, w, humanLabel(key), object.at(key), 0); !st) return st;
    }
    // The flush comes before the check so that an error in writing buffered text is reported too.
    w.flush();
    if (!w) return Error("write output: output error");
    return {};
}

Status writeHumanDocumentSection(const Context& ctx, std::ostream& w, std::string_view label, const Json& value,
                                 int depth) {
    const std::string indent = indentOf(depth);
    if (auto st = put(w, indent + render(ctx, sectionStyle, std::string(label) + ":") + "\n"); !st) return st;
    // Scalars are exempt, as printing them does not recurse.
    if (depth >= kMaxDocumentDepth && value.is_structured()) {
        // Far too deep to lay out: the whole rest on one line, nothing left out.
        return put(w, indent + "  " + terminalSafe(encodeJSON(value, false)) + "\n");
    }
    if (value.is_object()) {
        const auto split = splitHumanDocumentFields(value);
        if (auto st = writeFieldLines(ctx, w, value, split.fields, indent + "  ", nullptr); !st) return st;
        for (const auto& key : split.sections) {
            // One level deeper puts a nested heading in line with this section's fields: at depth
            // 1 both are indented by four spaces.
            if (auto st = writeHumanDocumentSection(ctx, w, humanLabel(key), value.at(key), depth + 1); !st) return st;
        }
        return {};
    }
    if (value.is_array()) return writeHumanDocumentSectionItems(ctx, w, value, depth);
    return put(w, indent + "  " + humanDocumentScalar(ctx, value) + "\n");
}

Status writeHumanDocumentSectionItems(const Context& ctx, std::ostream& w, const Json& items, int depth) {
    const std::string indent = indentOf(depth);
    if (items.empty()) return put(w, indent + "  " + render(ctx, mutedStyle, "(none)") + "\n");
    size_t position = 0;
    for (const auto& item : items) {
        // Every item advances the position, including those that are not objects, so "Item 3" is
        // always the third element of the array.
        const size_t index = position++;
        if (!item.is_object()) {
            if (auto st = put(w, indent + "  - " + humanDocumentScalar(ctx, item) + "\n"); !st) return st;
            continue;
        }
        if (auto st = put(w, indent + "  " + render(ctx, strongStyle, humanItemTitle(item, index)) + "\n"); !st) {
            return st;
        }
        const auto split = splitHumanDocumentFields(item);
        // Leaves out the key that gave the title, so the same value is not printed twice.
        if (auto st = writeFieldLines(ctx, w, item, split.fields, indent + "    ", itemTitleKey(item)); !st) return st;
        for (const auto& key : split.sections) {
            // Two levels, because the item's title takes one itself. At depth 0 the title is
            // indented by two spaces, and its fields and nested headings by four.
            if (auto st = writeHumanDocumentSection(ctx, w, humanLabel(key), item.at(key), depth + 2); !st) return st;
        }
    }
    return {};
}

HumanDocumentFields splitHumanDocumentFields(const Json& object) {
    HumanDocumentFields split;
    // Keys keep their preferred order within each group. The lookup by key is finished before
    // push_back moves the string away.
    for (auto& key : preferredHumanKeys(object)) {
        (holdsObjects(object.at(key)) ? split.sections : split.fields).push_back(std::move(key));
    }
    return split;
}

namespace {

// The tests run from the most specific to the most general, so an object with validation_level
// gets its fixed title even if it also has a name. Status is used only when there is neither a
// name nor an id.
std::string documentTitle(const Json& object) {
    if (!object.is_object()) return "ZELK RESULT";
    if (object.contains("validation_level")) return "Policy source check";
    if (auto it = object.find("checks"); it != object.end() && holdsObjects(*it)) return "ZELK doctor";
    if (object.contains("user_id")) return "Current user";
    if (object.contains("config_file")) return "CLI configuration";

    const std::string* name = nonEmptyString(object, "name");
    const std::string* id = nullptr;
    for (const char* key :
         {"id", "api_instance_id", "client_id", "client_binding_id", "policy_id", "policy_binding_id", "request_id"}) {
        // The first non-empty id in list order is taken; if none matches, the last assignment
        // leaves id null.
        if ((id = nonEmptyString(object, key))) break;
    }
    // Name Main with id api_1 gives "Main (api_1)"; the id pol_7 alone gives "Policy pol_7".
    if (name && id) return *name + " (" + *id + ")";
    if (name) return *name;
    if (id) return resourceName(*id) + " " + *id;
    if (const std::string* status = nonEmptyString(object, "status")) return "ZELK " + text::toUpper(*status);
    return "ZELK RESULT";
}

}  // namespace

std::string humanDocumentTitle(const Json& object) { return terminalSafe(documentTitle(object), false); }

std::string humanItemTitle(const Json& object, size_t index) {
    if (object.is_object()) {
        if (const char* key = itemTitleKey(object)) {
            const std::string& value = object.at(key).get_ref<const std::string&>();
            // An id is shown as written, while a name or case id is turned into a label:
            // rate_limit becomes "Rate Limit". Wrapping key in a string_view compares the
            // characters, not the pointers.
            return std::string_view(key) == "id" ? terminalSafe(value, false) : humanLabel(value);
        }
    }
    return "Item " + std::to_string(index + 1);
}

std::string humanLabel(std::string_view key) {
    static const std::array<std::pair<std::string_view, std::string_view>, 12> words = {{
        {"id", "ID"},
        {"ids", "IDs"},
        {"api", "API"},
        {"url", "URL"},
        {"json", "JSON"},
        {"js", "JS"},
        {"cli", "CLI"},
        {"csrf", "CSRF"},
        {"sha256", "SHA-256"},
        {"http", "HTTP"},
        {"clickhouse", "ClickHouse"},
        {"spidermonkey", "spidermonkey"},  // the embedded script engine, named as its checks name it
    }};
    std::string spaced(key);
    for (char& c : spaced) {
        if (c == '_') c = ' ';
    }
    std::vector<std::string> out;
    for (auto& word : text::fields(spaced)) {
        const std::string lower = text::toLower(word);
        // The lookup uses the lower-case word, so Api and api both give "API", and sha256_url
        // gives "SHA-256 URL".
        auto known = std::find_if(words.begin(), words.end(), [&](const auto& w) { return w.first == lower; });
        if (known != words.end()) {
            out.emplace_back(known->second);
            continue;
        }
        // Only the first character changes, so capitals later in an unknown word survive: userName
        // becomes "UserName".
        out.push_back(upperFirst(word));
    }
    return terminalSafe(text::join(out, " "), false);
}

std::string humanDocumentScalar(const Context& ctx, const Json& value) { return scalarAt(ctx, value, 0); }

std::string humanDocumentScalar(const Context& ctx, const std::vector<std::string>& values) {
    if (values.empty()) return render(ctx, mutedStyle, "(none)");
    return terminalSafe(text::join(values, ", "));
}

void writeAdapterLine(const Context& ctx, std::ostream& w, std::string_view label, std::string_view text) {
    if (text::trim(text).empty()) return;
    // Both parts pass through terminalSafe before render adds styling, so it never sees the style
    // sequences.
    w << render(ctx, labelStyle, terminalSafe(label, false)) << ": " << terminalSafe(text) << "\n";
}

}  // namespace zelk::output
