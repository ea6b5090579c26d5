#pragma once
// StoreStatus: what a write to the index store came to. Every writer of
// IndexStore returns one, so that a caller learns whether its own change was
// saved, never by watching what other writes (or reads on the store's other
// connections) did in the meantime.

#include <optional>
#include <string>
#include <utility>

namespace orvane {

class [[nodiscard]] StoreStatus {
public:
    enum class Code {
        ok,
        failed,    // a statement failed to prepare or run, or the commit failed
        diskFull,  // the disk, or the database's page limit, is full
        readOnly,  // the database file can only be read here
        refused,   // the change would break a rule of the library (a Cairn inside itself); nothing was written
    };

    constexpr StoreStatus() = default;
    constexpr explicit StoreStatus(Code code) : code_(code) {}
    static constexpr StoreStatus ok() { return StoreStatus(); }
    static constexpr StoreStatus failed() { return StoreStatus(Code::failed); }

    constexpr Code code() const { return code_; }
    constexpr bool isOk() const { return code_ == Code::ok; }
    // The library could not be written (a refused change wrote nothing, and needed not).
    constexpr bool isFailure() const { return code_ != Code::ok && code_ != Code::refused; }
    constexpr explicit operator bool() const { return isOk(); }
    constexpr bool operator==(const StoreStatus&) const = default;

    // For a write whose failure the caller may go on without (a later pass or
    // launch writes it again; a self-test's closing count of failed statements
    // reports it): the failed statement is logged and counted already.
    constexpr void ignoreFailure() const {}

    // Of writes that belong together: the first failure, else a refusal, else ok.
    constexpr StoreStatus& operator&=(StoreStatus other) {
        if (!isFailure() && !other.isOk()) code_ = other.code_;
        return *this;
    }

    // For the user: why the library was not written and what to do; empty when ok.
    std::string sentence() const {
        switch (code_) {
        case Code::ok: return "";
        case Code::failed: return "The library could not be written.";
        case Code::diskFull: return "The disk is full. Free some space, then try again.";
        case Code::readOnly: return "The library can only be read on this computer; nothing can be saved to it.";
        case Code::refused: return "That change cannot be made, so nothing was changed.";
        }
        return "";
    }

private:
    Code code_ = Code::ok;
};

// A write that yields a value (the id of a new row): the value when it was
// written, otherwise the status that says why not. Reads as an optional does.
template <class T>
class [[nodiscard]] StoreValue {
public:
    StoreValue(T value) : value_(std::move(value)) {}
    StoreValue(StoreStatus failure) : status_(failure) {}

    StoreStatus status() const { return status_; }
    bool has_value() const { return value_.has_value(); }
    explicit operator bool() const { return has_value(); }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return &*value_; }
    T value_or(T fallback) const { return value_.value_or(std::move(fallback)); }
    operator std::optional<T>() const { return value_; }

private:
    std::optional<T> value_;
    StoreStatus status_;
};

}  // namespace orvane
