#pragma once
// The two spellings of accented text. An accented letter can be stored
// composed (one code point) or decomposed (the letter, then a combining
// accent); the two look the same, so a comparison of text that must find
// either compares with both.

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The composed (NFC) form, then the decomposed (NFD) one when its bytes
// differ: two texts for an accented word, one for a plain one.
std::vector<std::string> canonicalForms(std::string_view text);

}  // namespace orvane
