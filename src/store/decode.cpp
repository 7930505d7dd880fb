/*
 * Turns a JSON value of the wrong type into an error naming the member, and gives the reader that
 * reports mismatches this way.
 */
#include "store/decode.h"

#include <string>

#include "json/members.h"

namespace zelk::store::decode {

Error typeError(const Json& value, std::string_view field, std::string_view wanted) {
    return Error("json: cannot unmarshal " + std::string(jsonTypeName(value)) + " into field " + std::string(field) +
                 " of type " + std::string(wanted));
}

const jsondecode::Reader<Json>& reader() {
    // Built on the first call and shared by later ones.
    static const jsondecode::Reader<Json> instance(
        [](const Json& value, const std::string& path, jsondecode::Kind wanted) {
            return typeError(value, path, jsondecode::kindName(wanted));
        });
    return instance;
}

}  // namespace zelk::store::decode
