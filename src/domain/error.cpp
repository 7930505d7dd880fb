#include "domain/error.h"

namespace zelk::domain {

std::string ServiceError::text() const {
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

ServiceError ServiceError::withRequest(std::string id) const {
    ServiceError e = *this;
    e.requestID = std::move(id);
    return e;
}

ServiceError ServiceError::withDecision(std::string id) const {
    ServiceError e = *this;
    e.decisionID = std::move(id);
    return e;
}

ServiceError ServiceError::withCause(zelk::Error err) const {
    ServiceError e = *this;
    e.cause = std::make_shared<const zelk::Error>(std::move(err));
    return e;
}

ServiceError ServiceError::withRetryAfter(std::chrono::nanoseconds d) const {
    ServiceError e = *this;
    e.retryAfter = d;
    return e;
}

ServiceError ServiceError::withDetails(std::string_view raw) const {
    ServiceError e = *this;
    e.details = std::string(raw);
    return e;
}

zelk::Error ServiceError::toError() const { return zelk::Error(text()).withDetail(*this); }

ServiceError newServiceError(std::string_view code, std::string_view message, std::string_view reason) {
    ServiceError e;
    e.code = std::string(code);
    e.message = std::string(message);
    e.reason = std::string(reason);
    return e;
}

zelk::Error invalidRequest(std::string_view message, std::string_view reason) {
    return newServiceError(kCodeInvalidRequest, message, reason).toError();
}

}  // namespace zelk::domain
