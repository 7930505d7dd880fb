/*
 * Looks up object members so that a missing key or a value of the wrong kind gives a fallback, not
 * an exception: each lookup ends in findMember, whose null pointer becomes a JSON null, an empty
 * string or false.
 */
#include "json/members.h"

#include "util/text.h"

namespace zelk {
namespace {

// Static, so the references handed out stay valid after the call.
const Json& jsonNull() {
    static const Json null;
    return null;
}

}  // namespace

const Json* findMember(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json& memberOrNull(const Json& object, std::string_view key) {
    const Json* found = findMember(object, key);
    return found ? *found : jsonNull();
}

// With no keys this is `value` itself; {"a": 1} with keys a, b gives null, since 1 is no object.
const Json& memberAt(const Json& value, std::initializer_list<std::string_view> keys) {
    const Json* current = &value;
    for (std::string_view key : keys) {
        current = findMember(*current, key);
        if (!current) return jsonNull();
    }
    return *current;
}

std::string stringMember(const Json& object, std::string_view key) {
    const Json* found = findMember(object, key);
    return found && found->is_string() ? found->get<std::string>() : std::string();
}

std::string trimmedStringMember(const Json& object, std::string_view key) {
    return text::trim(stringMember(object, key));
}

bool stringMemberIs(const Json& object, std::string_view key, std::string_view wanted) {
    const Json* found = findMember(object, key);
    return found && found->is_string() && found->get_ref<const std::string&>() == wanted;
}

// An absent or non-boolean member matches neither true nor false.
bool boolMemberIs(const Json& object, std::string_view key, bool wanted) {
    const Json* found = findMember(object, key);
    return found && found->is_boolean() && found->get<bool>() == wanted;
}

}  // namespace zelk
