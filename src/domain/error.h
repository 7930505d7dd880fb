// The structured error the service and the client share: a machine code, a human sentence,
// and optional request, decision and retry facts.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "util/error.h"

namespace zelk::domain {

inline constexpr std::string_view kCodeInvalidRequest = "zelk_invalid_request";

struct ServiceError {
    std::string code;
    std::string message;
    std::string reason;
    std::string requestID;
    std::string decisionID;
    std::shared_ptr<const zelk::Error> cause;  // absent when null
    std::chrono::nanoseconds retryAfter{0};
    std::string details;  // raw JSON text, may be empty

    // "code: message (reason)", or "code: message" without a reason.
    std::string text() const;

    // The program's error value: this text as message, this record as its detail.
    zelk::Error toError() const;
};

ServiceError newServiceError(std::string_view code, std::string_view message, std::string_view reason);

// An "invalid request" error as a program error value carrying the record.
zelk::Error invalidRequest(std::string_view message, std::string_view reason);

}  // namespace zelk::domain
