/*
 * Converts YAML text to ordered JSON, refusing what JSON cannot hold. yamlToJSON first runs
 * AliasMeter over the parser's events to bound the expanded size, then loads the node tree, and
 * then lets Converter walk it. The meter has to come first because the walk writes out each alias
 * in full. resolve decides the type of every scalar, keys included, and failures carry a kind that
 * lets the caller word its message.
 */
#include "policyproject/yaml_value.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "json/json.h"
#include "json/ordered.h"
#include "util/text.h"

namespace zelk::policyproject {

namespace {

using OJ = OrderedJson;

// Aliases let a small document expand into a huge value. Values reached through aliases may
// add at most as many as the document spells out, or this many when that is more.
constexpr size_t kMinAliasBudget = 10'000;

// yaml-cpp expands the short form !!int to this prefix followed by "int".
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

struct Failure {
    YamlFailure kind;
    std::string message;
};

// Holds the resolved type and value, but no text: for String the caller takes the text from the
// node. NonFinite keeps its number so that the error can name it.
struct Scalar {
    enum Kind { Null, Bool, Number, NonFinite, String } kind = String;
    bool boolean = false;
    double number = 0;
};

bool isNull(const std::string& s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Only these spellings are booleans; "yes", "on" and "tRUE" stay strings.
std::optional<bool> asBool(const std::string& s) {
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    return std::nullopt;
}

// Integers are returned as doubles, so a decimal beyond 2^53 may be rounded. "0o17" gives 15 and
// "0x1F" gives 31, but "010" is decimal 10. A sign is allowed on decimals only, so "-0x1F" is no
// number.
std::optional<double> asInt(const std::string& s) {
    static const RE2 decimal("[-+]?[0-9]+");
    static const RE2 octal("0o([0-7]+)");
    static const RE2 hex("0x([0-9a-fA-F]+)");
    std::string digits;
    if (RE2::FullMatch(s, decimal)) return std::strtod(s.c_str(), nullptr);
    if (RE2::FullMatch(s, octal, &digits)) return static_cast<double>(std::strtoull(digits.c_str(), nullptr, 8));
    if (RE2::FullMatch(s, hex, &digits)) {
        // strtod reads hexadecimal exactly even past 64 bits.
        return std::strtod(("0x" + digits).c_str(), nullptr);
    }
    return std::nullopt;
}

// Accepts forms such as ".5", "5." and "1e3". Infinity may carry a sign, NaN may not.
std::optional<double> asFloat(const std::string& s) {
    static const RE2 number("[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?");
    static const RE2 infinity("([-+]?)\\.(inf|Inf|INF)");
    static const RE2 nan("\\.(nan|NaN|NAN)");
    std::string sign;
    if (RE2::FullMatch(s, number)) return std::strtod(s.c_str(), nullptr);
    if (RE2::FullMatch(s, infinity, &sign)) {
        return sign == "-" ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (RE2::FullMatch(s, nan)) return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
}

// Also catches overflow: "1e999" matches the number pattern, but strtod returns infinity for it,
// so it becomes NonFinite.
Scalar numberScalar(double v) { return Scalar{std::isfinite(v) ? Scalar::Number : Scalar::NonFinite, false, v}; }

// Marks count lines from 0 and users count from 1. A null mark has no position, so the prefix is
// left out.
std::string lineText(const YAML::Mark& mark) {
    return mark.is_null() ? "" : "line " + std::to_string(mark.line + 1) + ": ";
}

// Resolves a scalar by its tag, or by its text when it is plain.
std::optional<Scalar> resolve(const YAML::Node& node, Failure& failure) {
    const std::string& tag = node.Tag();
    const std::string& s = node.Scalar();
    // yaml-cpp gives quoted scalars the tag "!", so "true" or "12" in quotes stays a string.
    if (tag == "!" || tag == std::string(kTagPrefix) + "str") return Scalar{};
    if (tag.starts_with(kTagPrefix)) {
        std::string_view name = std::string_view(tag).substr(kTagPrefix.size());
        std::optional<Scalar> typed;
        if (name == "null" && isNull(s)) typed = Scalar{Scalar::Null};
        if (name == "bool") {
            if (auto b = asBool(s)) typed = Scalar{Scalar::Bool, *b};
        }
        if (name == "int") {
            if (auto n = asInt(s)) typed = numberScalar(*n);
        }
        // Integer forms are valid floats as well: !!float 0x10 gives 16, which asFloat alone would
        // not match.
        if (name == "float") {
            if (auto n = asInt(s)) typed = numberScalar(*n);
            if (auto n = asFloat(s)) typed = numberScalar(*n);
        }
        // An explicit tag that does not fit its text is an error and not a string: !!int abc
        // fails. Any other tag falls through to the rules for plain text.
        if (name == "null" || name == "bool" || name == "int" || name == "float") {
            if (!typed) {
                failure = {YamlFailure::Invalid, "yaml: " + lineText(node.Mark()) + "cannot decode !!" +
                                                     std::string(name) + " " + text::quote(s)};
            }
            return typed;
        }
    }
    if (isNull(s)) return Scalar{Scalar::Null};
    if (auto b = asBool(s)) return Scalar{Scalar::Bool, *b};
    // Has to be tried besides asFloat, since only asInt knows the octal and hexadecimal forms.
    if (auto n = asInt(s)) return numberScalar(*n);
    if (auto n = asFloat(s)) return numberScalar(*n);
    return Scalar{};
}

std::string nonFiniteText(double v) {
    if (std::isnan(v)) return "NaN";
    return v > 0 ? "+Inf" : "-Inf";
}

// Walks the node tree depth first. Whenever convert returns false, failure has been set, and
// yamlToJSON dereferences it on that promise. The output may then be partly built and must be
// dropped.
class Converter {
public:
    std::optional<Failure> failure;

    bool convert(const YAML::Node& node, OJ& out, int depth) {
        // The root is at depth 0. The limit bounds the recursion and also ends the walk of a
        // sequence that contains an alias to itself.
        if (depth > kMaxJSONDepth) {
            return fail(YamlFailure::Invalid,
                        fmt::format("yaml: exceeded max depth of {} nested levels", kMaxJSONDepth));
        }
        switch (node.Type()) {
            case YAML::NodeType::Undefined:
            case YAML::NodeType::Null:
                out = nullptr;
                return true;
            case YAML::NodeType::Scalar:
                return scalar(node, out);
            case YAML::NodeType::Sequence:
                out = OJ::array();
                for (const auto& item : node) {
                    OJ v;
                    if (!convert(item, v, depth + 1)) return false;
                    out.push_back(std::move(v));
                }
                return true;
            case YAML::NodeType::Map:
                return mapping(node, out, depth);
        }
        return true;
    }

private:
    bool fail(YamlFailure kind, std::string message) {
        failure = Failure{kind, std::move(message)};
        return false;
    }

    bool scalar(const YAML::Node& node, OJ& out) {
        Failure f;
        auto s = resolve(node, f);
        if (!s) return fail(f.kind, f.message);
        switch (s->kind) {
            case Scalar::Null:
                out = nullptr;
                break;
            case Scalar::Bool:
                out = s->boolean;
                break;
            case Scalar::Number:
                // Stored as a double even when the text was an integer, as asInt returns it.
                out = s->number;
                break;
            case Scalar::NonFinite:
                // JSON has no NaN or infinity. The YAML itself is valid, hence Normalize and not
                // Invalid.
                return fail(YamlFailure::Normalize, "json: unsupported value: " + nonFiniteText(s->number));
            case Scalar::String:
                out = node.Scalar();
                break;
        }
        return true;
    }

    bool mapping(const YAML::Node& node, OJ& out, int depth) {
        out = OJ::object();
        // Holds resolved key text, so a and "a" in one mapping count as the same key.
        std::set<std::string> seen;
        for (const auto& pair : node) {
            const YAML::Node& key = pair.first;
            std::string name;
            if (!stringKey(key, name)) return false;
            if (!seen.insert(name).second) {
                return fail(YamlFailure::Invalid,
                            "yaml: " + lineText(key.Mark()) + "mapping key " + text::quote(name) + " already defined");
            }
            OJ v;
            if (!convert(pair.second, v, depth + 1)) return false;
            appendNewMember(out, std::move(name), std::move(v));  // new: `seen` refused repeats
        }
        return true;
    }

    // JSON objects have string keys only; any other key has no JSON form.
    bool stringKey(const YAML::Node& key, std::string& name) {
        // Keys follow the same typing as values: 1: x is refused as a number key, while "1": x is
        // accepted.
        if (key.IsScalar()) {
            Failure f;
            auto s = resolve(key, f);
            if (!s) return fail(f.kind, f.message);
            if (s->kind == Scalar::String) {
                name = key.Scalar();
                return true;
            }
            return fail(YamlFailure::Normalize,
                        "json: unsupported type: mapping with non-string key " + text::quote(key.Scalar()));
        }
        if (key.IsNull()) return fail(YamlFailure::Normalize, "json: unsupported type: mapping with null key");
        return fail(YamlFailure::Normalize, "json: unsupported type: mapping with a collection as key");
    }
};

// Measures, from the parser's events alone, how many values the first document spells out
// and how many more its aliases would add once expanded.
class AliasMeter : public YAML::EventHandler {
public:
    // Counts the leaves and collections written out, mapping keys included. Aliases are counted
    // apart, in aliased, by their expanded size.
    size_t literal = 0;
    size_t aliased = 0;

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { leaf(anchor); }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, const std::string&) override {
        leaf(anchor);
    }
    void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
        auto it = sizes_.find(anchor);
        // An anchor without a recorded size belongs to a collection that is still open, so the
        // alias refers to its own container and counts as 1.
        size_t size = it == sizes_.end() ? 1 : it->second;
        aliased = saturatingAdd(aliased, size);
        // Adding the full size to the parent makes nested aliases multiply. If x is [1, 2], its
        // size is 3, and [*x, *x] has size 1 + 3 + 3 = 7.
        addToParent(size);
    }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(anchor);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
        open(anchor);
    }
    void OnMapEnd() override { close(); }

private:
    // A collection whose end has not been seen; its size starts at 1 for itself and grows with its
    // children.
    struct Open {
        YAML::anchor_t anchor;
        size_t size;
    };
    std::vector<Open> stack_;
    // Expanded size of each finished anchored value, looked up when an alias names it.
    std::map<YAML::anchor_t, size_t> sizes_;

    // Sticks at the maximum, because sizes can grow exponentially with nesting and a sum that
    // wrapped around could fall back under the budget.
    static size_t saturatingAdd(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

    void addToParent(size_t size) {
        if (!stack_.empty()) stack_.back().size = saturatingAdd(stack_.back().size, size);
    }
    void leaf(YAML::anchor_t anchor) {
        ++literal;
        // Anchor 0 is yaml-cpp's mark for a value without an anchor.
        if (anchor) sizes_[anchor] = 1;
        addToParent(1);
    }
    void open(YAML::anchor_t anchor) {
        ++literal;
        stack_.push_back({anchor, 1});
    }
    void close() {
        if (stack_.empty()) return;
        Open done = stack_.back();
        stack_.pop_back();
        if (done.anchor) sizes_[done.anchor] = done.size;
        // Passes the finished size upwards, so an outer anchor's size includes everything inside
        // it.
        addToParent(done.size);
    }
};

// Reads one document, as YAML::Load does. Syntax errors are thrown from here and caught in
// yamlToJSON.
std::optional<Error> excessiveAliasing(const std::string& text) {
    std::istringstream in(text);
    YAML::Parser parser(in);
    AliasMeter meter;
    parser.HandleNextDocument(meter);
    // A document of 500 values may gain 10,000 through aliases, and one of 20,000 may gain 20,000;
    // one more is refused.
    if (meter.aliased > std::max(kMinAliasBudget, meter.literal)) {
        return Error("yaml: document contains excessive aliasing");
    }
    return std::nullopt;
}

}  // namespace

// Parse errors and library exceptions come back as errors in the result, so the caller needs no
// try block of its own for them.
YamlConversion yamlToJSON(std::string_view text) {
    YAML::Node root;
    try {
        std::string document(text);
        if (auto e = excessiveAliasing(document)) return {*e, YamlFailure::Invalid};
        root = YAML::Load(document);
    } catch (const YAML::Exception& e) {
        return {Error("yaml: " + lineText(e.mark) + e.msg), YamlFailure::Invalid};
    } catch (const std::exception& e) {
        return {Error(std::string("yaml: ") + e.what()), YamlFailure::Invalid};
    }
    Converter converter;
    OJ value;
    try {
        // The kind beside a successful value has no meaning; callers look at it only when value
        // holds an error.
        if (converter.convert(root, value, 0)) return {std::move(value), YamlFailure::Invalid};
    } catch (const std::exception& e) {
        return {Error(std::string("yaml: ") + e.what()), YamlFailure::Invalid};
    }
    return {Error(converter.failure->message), converter.failure->kind};
}

}  // namespace zelk::policyproject
