#pragma once
// For the functions that return a view into the text they are given: each is
// declared once more for a temporary std::string, and deleted, so that a view
// that would outlive the text it looks at does not compile:
//
//     std::string_view trimmed(std::string_view text);
//     template <TemporaryString T> std::string_view trimmed(T&&) = delete;

#include <concepts>
#include <string>

namespace orvane {

// A forwarding reference's parameter when its argument is a std::string rvalue.
template <class T>
concept TemporaryString = std::same_as<T, std::string>;

}  // namespace orvane
