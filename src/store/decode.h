// Typed reading of decoded JSON into the store's records, with messages that name the member.
#pragma once

#include <string_view>

#include "json/decode.h"
#include "json/json.h"
#include "util/error.h"

namespace zelk::store::decode {

// "json: cannot unmarshal <type> into field <field> of type <wanted>".
Error typeError(const Json& value, std::string_view field, std::string_view wanted);

// The reader of the store's files: members the program does not know are skipped; a known
// member of another type is refused with typeError, naming the member by its path
// ("servers.prod.url"). Null leaves a value as it is.
const jsondecode::Reader<Json>& reader();

}  // namespace zelk::store::decode
