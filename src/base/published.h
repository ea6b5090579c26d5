#pragma once
// Published values and notifications of the application state and the engines
// that publish state for the windows. Everything here
// lives on the main executor's thread: values are read, set and observed there
// only, so none of it locks.

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace orvane {

// A list of observers, each called in the order it was added. An observer may
// add or remove observers while it runs; those changes apply from the next call.
template <class... Args>
class ObserverList {
public:
    using Token = std::uint64_t;
    Token add(std::function<void(const Args&...)> observer) {
        observers_.emplace(next_, std::move(observer));
        return next_++;
    }
    void remove(Token token) { observers_.erase(token); }
    void notify(const Args&... args) const {
        const auto copy = observers_;
        for (const auto& [token, observer] : copy) {
            if (observers_.contains(token)) observer(args...);
        }
    }
    std::size_t size() const { return observers_.size(); }

private:
    std::map<Token, std::function<void(const Args&...)>> observers_;
    Token next_ = 1;
};

// A value whose observers hear of every change. Setting a value equal to the
// current one (for types that can be compared) notifies nobody.
template <class T>
class Published {
public:
    explicit Published(T initial = T{}) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }

    void set(T value) {
        if constexpr (std::equality_comparable<T>) {
            if (value == value_) return;
        }
        value_ = std::move(value);
        observers_.notify(value_);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // Called with the new value after each change.
    typename ObserverList<T>::Token observe(std::function<void(const T&)> observer) {
        return observers_.add(std::move(observer));
    }
    void unobserve(typename ObserverList<T>::Token token) { observers_.remove(token); }

private:
    T value_;
    ObserverList<T> observers_;
};

}  // namespace orvane
