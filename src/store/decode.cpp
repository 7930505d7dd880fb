#include "store/decode.h"

#include <string>

#include "json/members.h"

namespace zelk::store::decode {
namespace {

using jsondecode::Kind;

const char* typeWord(Kind kind) {
    switch (kind) {
        case Kind::String:
            return "string";
        case Kind::Bool:
            return "bool";
        case Kind::Integer:
            return "int";
        case Kind::Array:
            return "array";
        default:
            return "object";
    }
}

}  // namespace

Error typeError(const Json& value, std::string_view field, std::string_view wanted) {
    return Error("json: cannot unmarshal " + std::string(jsonTypeName(value)) + " into field " + std::string(field) +
                 " of type " + std::string(wanted));
}

const jsondecode::Reader<Json>& reader() {
    static const jsondecode::Reader<Json> instance([](const Json& value, const std::string& path, Kind wanted) {
        return typeError(value, path, typeWord(wanted));
    });
    return instance;
}

}  // namespace zelk::store::decode
