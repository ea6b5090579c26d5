#pragma once
// The word index's text: what the full-text index holds for a chunk, and the
// match expression a search asks it with. Both split words as wordRanges does,
// so "東京" is a word of "東京の会議" and "lease" is never one of "please". The
// index keeps which words a chunk holds, not where or how often: whether a
// phrase stands in a file is read from its text.

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The words of `text` (wordRanges), each once in the order they first come,
// ASCII letters in lower case, joined by single spaces, as the index keeps them.
std::string wordIndexText(std::string_view text);

// A full-text match expression for chunks holding any of `terms` or `phrases`,
// each as whole words ("lease" finds "lease", not "leases"), a piece of several
// words as all of them (a chunk that may hold the phrase): a whole word is
// read from the index as it goes, while a word's beginning would first gather
// every word it begins, which a common beginning makes slow. Empty when nothing
// in them is a word.
std::string wordIndexQuery(const std::vector<std::string>& terms, const std::vector<std::string>& phrases);

}  // namespace orvane
