// Typed records out of decoded JSON: a record declares its members in a table of fields, each
// field reads one member into its place, and the first value that does not fit stops the
// reading. The words of the messages belong to the caller, which names the value, where it is
// and the kind that was wanted.
//
//     jsondecode::Reader<Json> reader{mismatch};
//     auto st = reader.record(value, "", {reader.string("name", &out.name),
//                                         reader.list<std::string>("tags", &out.tags, reader.stringElement()),
//                                         {"owner", [&](const Json& v, const std::string& path) {
//                                              return decodeOwner(reader, v, path, out.owner);
//                                          }}});
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/exact_int.h"
#include "json/json.h"
#include "util/error.h"

namespace zelk::jsondecode {

// The kinds of value a field can want.
enum class Kind { String, Bool, Integer, Number, Object, Array };

// The name the decoders' messages give a kind ("cannot unmarshal number into field x of type
// string"): "string", "bool", "int", "number", "object", "array".
constexpr const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::String:
            return "string";
        case Kind::Bool:
            return "bool";
        case Kind::Integer:
            return "int";
        case Kind::Number:
            return "number";
        case Kind::Array:
            return "array";
        default:
            return "object";
    }
}

// The path of a member below `parent` ("servers.prod"); the key alone at the top.
inline std::string memberPath(std::string_view parent, std::string_view key) {
    std::string path(parent);
    if (!path.empty()) path += '.';
    path += key;
    return path;
}

// The path of an element of the array at `parent` ("tags[2]").
inline std::string elementPath(std::string_view parent, size_t index) {
    return std::string(parent) + "[" + std::to_string(index) + "]";
}

// Which members of an object a record reads.
enum class Members {
    // The fields in the order of the table; members the table does not name are skipped.
    Known,
    // Every member in the order of the document; one the table does not name is an error.
    Declared,
};

template <class J>
class Reader {
public:
    // The value at `path` ("" for the top) is not of the kind wanted.
    using Mismatch = std::function<Error(const J& value, const std::string& path, Kind wanted)>;
    // The member `key` of the record at `path` is not declared (Members::Declared only).
    using Unknown = std::function<Error(const std::string& path, const std::string& key)>;
    // Reads one value at its path into its place.
    using Read = std::function<Status(const J& value, const std::string& path)>;

    struct Field {
        std::string_view key;
        Read read;
    };

    explicit Reader(Mismatch mismatch, Members members = Members::Known, Unknown unknown = {})
        : mismatch_(std::move(mismatch)), members_(members), unknown_(std::move(unknown)) {}

    Error mismatch(const J& value, const std::string& path, Kind wanted) const {
        return mismatch_(value, path, wanted);
    }

    // A record: null leaves it as it is; anything but an object is a mismatch.
    Status record(const J& value, const std::string& path, const std::vector<Field>& fields) const {
        if (value.is_null()) return {};
        if (!value.is_object()) return mismatch(value, path, Kind::Object);
        if (members_ == Members::Known) {
            for (const Field& field : fields) {
                auto it = value.find(std::string(field.key));
                if (it == value.end()) continue;
                if (auto st = field.read(*it, memberPath(path, field.key)); !st) return st;
            }
            return {};
        }
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            const Field* field = nullptr;
            for (const Field& f : fields) {
                if (f.key == key) field = &f;
            }
            if (!field) return unknown_(path, key);
            if (auto st = field->read(it.value(), memberPath(path, key)); !st) return st;
        }
        return {};
    }

    // The readers of single values: null leaves the target as it is.
    Status readString(const J& value, const std::string& path, std::string& out) const {
        if (value.is_null()) return {};
        if (!value.is_string()) return mismatch(value, path, Kind::String);
        out = value.template get<std::string>();
        return {};
    }
    Status readBool(const J& value, const std::string& path, bool& out) const {
        if (value.is_null()) return {};
        if (!value.is_boolean()) return mismatch(value, path, Kind::Bool);
        out = value.template get<bool>();
        return {};
    }
    // A whole number within the range of int64_t (see exactInt64).
    Status readInteger(const J& value, const std::string& path, int64_t& out) const {
        if (value.is_null()) return {};
        const auto n = value.is_number() ? exactInt64(Json(value)) : std::nullopt;
        if (!n) return mismatch(value, path, Kind::Integer);
        out = *n;
        return {};
    }
    // An object of any members, kept as it is.
    Status readObject(const J& value, const std::string& path, std::optional<Json>& out) const {
        if (value.is_null()) return {};
        if (!value.is_object()) return mismatch(value, path, Kind::Object);
        out = Json(value);
        return {};
    }
    // The elements of an array, each read by `element`; the list is replaced.
    template <class T>
    Status readList(const J& value, const std::string& path, std::vector<T>& out,
                    const std::function<Status(const J&, const std::string&, T&)>& element) const {
        if (value.is_null()) return {};
        if (!value.is_array()) return mismatch(value, path, Kind::Array);
        out.clear();
        out.reserve(value.size());
        for (size_t i = 0; i < value.size(); ++i) {
            T item{};
            if (auto st = element(value[i], elementPath(path, i), item); !st) return st;
            out.push_back(std::move(item));
        }
        return {};
    }
    // The members of an object, each read by `element` into the map under its key.
    template <class T>
    Status readMap(const J& value, const std::string& path, std::map<std::string, T>& out,
                   const std::function<Status(const J&, const std::string&, T&)>& element) const {
        if (value.is_null()) return {};
        if (!value.is_object()) return mismatch(value, path, Kind::Object);
        for (auto it = value.begin(); it != value.end(); ++it) {
            T item{};
            if (auto st = element(it.value(), memberPath(path, it.key()), item); !st) return st;
            out[it.key()] = std::move(item);
        }
        return {};
    }

    // Fields for the readers above.
    Field string(std::string_view key, std::string* out) const {
        return {key, [this, out](const J& v, const std::string& p) { return readString(v, p, *out); }};
    }
    Field boolean(std::string_view key, bool* out) const {
        return {key, [this, out](const J& v, const std::string& p) { return readBool(v, p, *out); }};
    }
    Field integer(std::string_view key, int64_t* out) const {
        return {key, [this, out](const J& v, const std::string& p) { return readInteger(v, p, *out); }};
    }
    Field object(std::string_view key, std::optional<Json>* out) const {
        return {key, [this, out](const J& v, const std::string& p) { return readObject(v, p, *out); }};
    }
    template <class T>
    Field list(std::string_view key, std::vector<T>* out,
               std::function<Status(const J&, const std::string&, T&)> element) const {
        return {key, [this, out, element = std::move(element)](const J& v, const std::string& p) {
                    return readList<T>(v, p, *out, element);
                }};
    }
    template <class T>
    Field map(std::string_view key, std::map<std::string, T>* out,
              std::function<Status(const J&, const std::string&, T&)> element) const {
        return {key, [this, out, element = std::move(element)](const J& v, const std::string& p) {
                    return readMap<T>(v, p, *out, element);
                }};
    }
    // An element reader for lists of text.
    std::function<Status(const J&, const std::string&, std::string&)> stringElement() const {
        return [this](const J& v, const std::string& p, std::string& out) { return readString(v, p, out); };
    }

private:
    Mismatch mismatch_;
    Members members_;
    Unknown unknown_;
};

}  // namespace zelk::jsondecode
