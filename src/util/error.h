// Errors are values: every fallible routine returns a Result<T> (or Status for no value),
// and the entry prints the message of the one that reaches it.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zelk {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // The error of a request context that was cancelled: the entry exits 0 and prints nothing.
    static Error cancelled() {
        Error e("context canceled");
        e.cancelled_ = true;
        return e;
    }

    const std::string& message() const { return message_; }
    bool isCancelled() const { return cancelled_; }

    // "prefix: message", keeping the cancellation mark and the typed detail of the cause.
    Error wrap(std::string_view prefix) const {
        Error e(std::string(prefix) + ": " + message_);
        e.cancelled_ = cancelled_;
        e.detail_ = detail_;
        return e;
    }

    // A typed payload that callers may look for (the counterpart of inspecting a wrapped cause).
    template <class T>
    Error withDetail(T value) const {
        Error e = *this;
        e.detail_ = std::make_shared<const std::any>(std::move(value));
        return e;
    }
    template <class T>
    const T* detail() const {
        return detail_ ? std::any_cast<T>(detail_.get()) : nullptr;
    }

private:
    std::string message_;
    bool cancelled_ = false;
    std::shared_ptr<const std::any> detail_;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::make_shared<Error>(std::move(error))) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

private:
    std::shared_ptr<Error> error_;
};

using Status = Result<void>;

}  // namespace zelk
