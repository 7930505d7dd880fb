#include "store/decode.h"
#include "json/members.h"

namespace zelk::store::decode {

Error typeError(const Json& value, std::string_view field, std::string_view wanted) {
    return Error("json: cannot unmarshal " + std::string(jsonTypeName(value)) + " into field " + std::string(field) +
                 " of type " + std::string(wanted));
}

Status readString(const Json& object, std::string_view key, std::string& dst, std::string_view field) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_string()) return typeError(*it, field, "string");
    dst = it->get<std::string>();
    return {};
}

Result<const Json*> readObject(const Json& object, std::string_view key, std::string_view field) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return static_cast<const Json*>(nullptr);
    if (!it->is_object()) return typeError(*it, field, "object");
    return &*it;
}

}  // namespace zelk::store::decode
