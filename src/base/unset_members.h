#pragma once
// The members of a struct of hooks and connections that were left unset. The
// place that builds a window or a service fills such a struct; a member it
// forgets is skipped silently by the code that reads it, so each struct names
// its members here and a test of the real wiring asks for the ones still empty.

#include <functional>
#include <string>
#include <vector>

namespace orvane {

class UnsetMembers {
public:
    // A member that the builder must set.
    template <class T>
    UnsetMembers& required(const char* name, const T& member) {
        if (!isSet(member)) names_.emplace_back(name);
        return *this;
    }
    // A member that may stay unset, and why (a default stands in, or the service
    // it reaches is not built yet). It is never listed.
    template <class T>
    UnsetMembers& optional(const char* /*name*/, const T& /*member*/, const char* /*reason*/) {
        return *this;
    }

    std::vector<std::string> names() const { return names_; }

private:
    template <class R, class... A>
    static bool isSet(const std::function<R(A...)>& f) { return static_cast<bool>(f); }
    template <class T>
    static bool isSet(T* pointer) { return pointer != nullptr; }

    std::vector<std::string> names_;
};

}  // namespace orvane
