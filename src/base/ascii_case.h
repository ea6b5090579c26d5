#pragma once
// Letters A–Z lowered, every other byte (UTF-8's included) as it is.

#include <string>
#include <string_view>

namespace orvane {

inline std::string lowercasedASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace orvane
