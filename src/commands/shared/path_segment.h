// The check for ids that become one segment of a request path.
#pragma once

#include <string_view>

#include "util/error.h"

namespace zelk::commands {

// For an id that becomes one segment of a request path without a prefix check to vouch for
// it: blank fails with "<name> id is required", and "." or ".." (which would name the parent
// or the collection itself once in the path) with "<name> id is invalid: \"..\" is not an id".
Status checkPathSegmentID(std::string_view name, std::string_view id);

}  // namespace zelk::commands
