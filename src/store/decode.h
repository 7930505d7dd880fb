// Typed reading of decoded JSON into the store's records, with messages that name the member.
#pragma once

#include <string>
#include <string_view>

#include "json/json.h"
#include "util/error.h"

namespace zelk::store::decode {

Error typeError(const Json& value, std::string_view field, std::string_view wanted);

// Reads an optional string member into `dst`; null or absent leaves `dst` unchanged.
Status readString(const Json& object, std::string_view key, std::string& dst, std::string_view field);
// The member as an object to iterate, or null when absent or null.
Result<const Json*> readObject(const Json& object, std::string_view key, std::string_view field);

}  // namespace zelk::store::decode
