// Fixed parts of the service's credentials that the client must recognise.
#pragma once

#include <string_view>

namespace zelk::domain {

// The prefix the service puts in front of every Client access token.
inline constexpr std::string_view kClientAccessTokenPrefix = "zelk_cat_";

}  // namespace zelk::domain
