// Decoding JSON text into values.
#include "json/json.h"

#include <string>
#include <string_view>
#include <vector>

#include "json/detail.h"
#include "util/text.h"

namespace zelk {
namespace {

using jsondetail::hex4;

// The reason the library gives when its parser stops. Only reached when the syntax scanner finds
// nothing wrong, so the library's own wording is kept, without its "[json.exception…]" prefix.
std::string libraryErrorText(const std::string& token, const nlohmann::detail::exception& ex) {
    if (ex.id == 406) return "number " + token + " is out of range";
    const std::string what = ex.what();
    const auto colon = what.find(": ");
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

// What both builders keep of a failed parse: the reason, and whether the library's parser gave it.
struct BuildError {
    bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& ex) {
        error = libraryErrorText(token, ex);
        libraryFailed = true;
        return false;
    }

    std::string error;
    bool libraryFailed = false;
};

// Builds the value through the library's own builder while holding every number as a double
// and refusing excessive nesting.
template <class J>
class DomBuilder : public BuildError {
public:
    explicit DomBuilder(J& root) : dom_(root, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    // Only negative literals arrive here (the others come as unsigned), so a zero is "-0".
    bool number_integer(typename J::number_integer_t v) {
        return dom_.number_float(v == 0 ? -0.0 : static_cast<double>(v), {});
    }
    bool number_unsigned(typename J::number_unsigned_t v) { return dom_.number_float(static_cast<double>(v), {}); }
    bool number_float(typename J::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
    bool string(typename J::string_t& v) { return dom_.string(v); }
    bool binary(typename J::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool key(typename J::string_t& v) { return dom_.key(v); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }

private:
    bool enter() {
        if (++depth_ > kMaxJSONDepth) {
            error = "exceeded max depth of " + std::to_string(kMaxJSONDepth) + " nested levels";
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<J> dom_;
    int depth_ = 0;
};

// Builds insertion-ordered values straight into their place, with one indexed lookup per member.
// A repeated key replaces the earlier value in its place, as the library does.
template <>
class DomBuilder<OrderedJson> : public BuildError {
public:
    explicit DomBuilder(OrderedJson& root) : root_(root) {}

    bool null() { return put(OrderedJson(nullptr)); }
    bool boolean(bool v) { return put(OrderedJson(v)); }
    // As above: a zero here is "-0".
    bool number_integer(OrderedJson::number_integer_t v) {
        return put(OrderedJson(v == 0 ? -0.0 : static_cast<double>(v)));
    }
    bool number_unsigned(OrderedJson::number_unsigned_t v) { return put(OrderedJson(static_cast<double>(v))); }
    bool number_float(OrderedJson::number_float_t v, const std::string&) { return put(OrderedJson(v)); }
    bool string(OrderedJson::string_t& v) { return put(OrderedJson(std::move(v))); }
    bool binary(OrderedJson::binary_t& v) { return put(OrderedJson::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(OrderedJson::object()); }
    bool key(OrderedJson::string_t& v) {
        stack_.back().key = std::move(v);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(OrderedJson::array()); }
    bool end_array() { return close(); }

private:
    struct Open {
        OrderedJson* value;
        std::string key;  // the key of the next member
    };

    // Places a finished value into its parent (or as the root); returns where it now lives.
    OrderedJson* place(OrderedJson value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Open& parent = stack_.back();
        if (parent.value->is_array()) {
            parent.value->push_back(std::move(value));
            return &parent.value->back();
        }
        auto& members = parent.value->get_ref<OrderedJson::object_t&>();
        if (auto it = members.find(parent.key); it != members.end()) {
            it->second = std::move(value);
            return &it->second;
        }
        members.appendNew(std::move(parent.key), std::move(value));
        return &members.back().second;
    }
    bool put(OrderedJson value) {
        place(std::move(value));
        return true;
    }
    bool open(OrderedJson container) {
        if (stack_.size() + 1 > static_cast<size_t>(kMaxJSONDepth)) {
            error = "exceeded max depth of " + std::to_string(kMaxJSONDepth) + " nested levels";
            return false;
        }
        // The container is the last member of its parent while it is open, so the pointer
        // stays valid: the parent grows again only after it is closed.
        OrderedJson* where = place(std::move(container));
        stack_.push_back(Open{where, {}});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    OrderedJson& root_;
    std::vector<Open> stack_;
};

// Escapes of lone UTF-16 surrogates ("\ud800" without its pair) rewritten as "\ufffd", so that
// they read as U+FFFD like invalid UTF-8 does instead of failing the whole text.
std::string replaceLoneSurrogateEscapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool inString = false;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (!inString || c != '\\' || i + 1 >= s.size()) {
            if (c == '"') inString = !inString;
            out += c;
            ++i;
            continue;
        }
        if (s[i + 1] != 'u') {
            out.append(s.substr(i, 2));
            i += 2;
            continue;
        }
        const int unit = hex4(s, i + 2);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' && hex4(s, i + 8) >= 0xDC00 &&
            hex4(s, i + 8) <= 0xDFFF) {
            out.append(s.substr(i, 12));
            i += 12;
        } else if (high || low) {
            out += "\\ufffd";
            i += 6;
        } else {
            out.append(s.substr(i, 2));
            i += 2;
        }
    }
    return out;
}

template <class J>
Result<J> parseAny(std::string_view input, bool surrogatesRepaired = false) {
    std::string repaired;
    if (!text::isValidUTF8(input)) {
        repaired = text::toValidUTF8(input);
        input = repaired;
    }
    J root;
    DomBuilder<J> builder(root);
    bool ok = false;
    try {
        ok = J::sax_parse(input.begin(), input.end(), &builder);
    } catch (const std::exception& e) {
        builder.error = e.what();
        builder.libraryFailed = true;
    }
    if (ok) return root;
    if (builder.libraryFailed) {
        if (auto syntax = jsondetail::syntaxError(input)) return Error(*syntax);
        if (!surrogatesRepaired && builder.error.find("surrogate") != std::string::npos) {
            return parseAny<J>(replaceLoneSurrogateEscapes(input), true);
        }
    }
    if (builder.error.empty()) builder.error = "invalid JSON";
    return Error(builder.error);
}

}  // namespace

Result<Json> parseJSON(std::string_view text) { return parseAny<Json>(text); }
Result<OrderedJson> parseOrderedJSON(std::string_view text) { return parseAny<OrderedJson>(text); }

namespace jsondetail {

int hex4(std::string_view s, size_t pos) {
    if (pos + 4 > s.size()) return -1;
    int v = 0;
    for (size_t k = pos; k < pos + 4; ++k) {
        const char c = s[k];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace jsondetail

}  // namespace zelk
