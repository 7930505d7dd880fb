/*
 * Builds the domain's structured errors and converts them to the program's general error value,
 * which carries the record as its detail.
 */
#include "domain/error.h"

namespace zelk::domain {

std::string ServiceError::text() const {
    // Only a record with all three parts empty gives empty text; a lone message still gets the
    // separator, as ": message".
    if (code.empty() && message.empty() && reason.empty()) return {};
    // Appended piece by piece: GCC 12 warns falsely (-Warray-bounds) about `" (" + reason + ")"`.
    std::string s = code;
    s += ": ";
    s += message;
    if (!reason.empty()) {
        s += " (";
        s += reason;
        s += ')';
    }
    return s;
}

zelk::Error ServiceError::toError() const { return zelk::Error(text()).withDetail(*this); }

ServiceError newServiceError(std::string_view code, std::string_view message, std::string_view reason) {
    ServiceError e;
    e.code = std::string(code);
    e.message = std::string(message);
    e.reason = std::string(reason);
    return e;
}

// Gives text such as "zelk_invalid_request: Invalid ZELK id. (invalid_id)".
zelk::Error invalidRequest(std::string_view message, std::string_view reason) {
    return newServiceError(kCodeInvalidRequest, message, reason).toError();
}

}  // namespace zelk::domain
