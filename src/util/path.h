// Lexical path helpers with the usual slash-separated semantics; nothing here touches the
// file system.
#pragma once

#include <string>
#include <string_view>

namespace zelk::path {

// The shortest equivalent path: repeated slashes collapsed, "." elements dropped, each ".."
// removed with the element before it, ".." at the start of a rooted path dropped, no
// trailing slash. Empty becomes ".".
std::string clean(std::string_view p);

// clean(base + "/" + elem), or clean(elem) when base is empty.
std::string join(std::string_view base, std::string_view elem);

// Whether the cleaned `p` is `root` itself or lies below it (both absolute and clean).
bool isWithin(std::string_view root, std::string_view p);

}  // namespace zelk::path
