/*
 * Works on path text alone: clean keeps a stack of elements, join builds on it, and isWithin
 * compares prefixes, so its arguments must already be cleaned.
 */
#include "util/path.h"

#include <vector>

namespace zelk::path {

std::string clean(std::string_view p) {
    if (p.empty()) return ".";
    const bool rooted = p.front() == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view elem = p.substr(i, j - i);
        i = j + 1;
        if (elem.empty() || elem == ".") continue;
        if (elem == "..") {
            // A leading ".." that was kept cannot be cancelled by the next one: "a/../../b"
            // becomes "../b", and "../../a" stays whole.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(elem);
            }
            continue;
        }
        parts.push_back(elem);
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

std::string join(std::string_view base, std::string_view elem) {
    if (base.empty()) return clean(elem);
    return clean(std::string(base) + "/" + std::string(elem));
}

bool isWithin(std::string_view root, std::string_view p) {
    if (p == root) return true;
    if (root == "/") return !p.empty() && p.front() == '/';
    // Requiring a slash after the prefix keeps "/ab" out of "/a"; "/" already ends in one, hence
    // its own case.
    return p.size() > root.size() && p.starts_with(root) && p[root.size()] == '/';
}

}  // namespace zelk::path
