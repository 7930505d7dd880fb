// Shared helpers of the fuzz targets: splitting one input into several texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::fuzz {

inline std::string_view asText(const uint8_t* data, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The input cut at every `separator` byte; at most `limit` parts (the last keeps the rest).
inline std::vector<std::string> splitInput(std::string_view input, char separator, size_t limit) {
    std::vector<std::string> parts;
    while (parts.size() + 1 < limit) {
        const size_t at = input.find(separator);
        if (at == std::string_view::npos) break;
        parts.emplace_back(input.substr(0, at));
        input.remove_prefix(at + 1);
    }
    parts.emplace_back(input);
    return parts;
}

}  // namespace zelk::fuzz
