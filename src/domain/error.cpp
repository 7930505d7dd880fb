#include "domain/error.h"

namespace zelk::domain {

std::string Error::text() const {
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

Error Error::withRequest(std::string id) const {
    Error e = *this;
    e.requestID = std::move(id);
    return e;
}

Error Error::withDecision(std::string id) const {
    Error e = *this;
    e.decisionID = std::move(id);
    return e;
}

Error Error::withCause(zelk::Error err) const {
    Error e = *this;
    e.cause = std::make_shared<const zelk::Error>(std::move(err));
    return e;
}

Error Error::withRetryAfter(std::chrono::nanoseconds d) const {
    Error e = *this;
    e.retryAfter = d;
    return e;
}

Error Error::withDetails(std::string_view raw) const {
    Error e = *this;
    e.details = std::string(raw);
    return e;
}

zelk::Error Error::toError() const { return zelk::Error(text()).withDetail(*this); }

Error newError(std::string_view code, std::string_view message, std::string_view reason) {
    Error e;
    e.code = std::string(code);
    e.message = std::string(message);
    e.reason = std::string(reason);
    return e;
}

zelk::Error invalidRequest(std::string_view message, std::string_view reason) {
    return newError(kCodeInvalidRequest, message, reason).toError();
}

}  // namespace zelk::domain
