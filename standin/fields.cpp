// Request fields the resource routes share: restated members, status values and list limits.
#include <cctype>

#include "handlers.h"

namespace standin {

// The body's text member, or the row's column of the same name when the member is blank:
// updates restate only what they change.
std::string textOr(const json& b, const char* key, const Row& current) {
    std::string value = stringMember(b, key);
    return value.empty() ? current.text(key) : value;
}

void checkStatus(const std::string& status, const char* one, const char* other) {
    if (status != one && status != other)
        throw ApiError(400, "zelk_invalid_request", "invalid_status",
                       std::string("status must be ") + one + " or " + other + ".");
}

int64_t limitParam(const Request& req, int64_t fallback, int64_t max) {
    if (!req.has_param("limit")) return fallback;
    const std::string text = req.get_param_value("limit");
    int64_t n = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || n > max)
            throw ApiError(400, "zelk_invalid_request", "invalid_limit", "limit must be a positive integer.");
        n = n * 10 + (c - '0');
    }
    if (text.empty() || n <= 0)
        throw ApiError(400, "zelk_invalid_request", "invalid_limit", "limit must be a positive integer.");
    return std::min(n, max);
}

}  // namespace standin
