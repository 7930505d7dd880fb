// Building insertion-ordered objects in linear time. The order-keeping object finds members by
// a linear search, so adding n members one by one through operator[] costs O(n²); these add a
// member without the search when the caller knows its key is new.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "json/json.h"

namespace zelk {

// Appends the member; the caller guarantees that `object` is an object without `key`.
inline void appendNewMember(OrderedJson& object, std::string key, OrderedJson value) {
    using Members = std::vector<std::pair<const std::string, OrderedJson>>;
    auto& members = static_cast<Members&>(object.get_ref<OrderedJson::object_t&>());
    members.emplace_back(std::move(key), std::move(value));
}

}  // namespace zelk
