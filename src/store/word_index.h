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

struct FileWrite;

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

// True when every word of `text` (wordRanges) in a script written with spaces,
// and every number, is one of the chunks' words (wordIndexText of each chunk):
// the chunks cut no such word and leave none of them out. Then a file whose
// text holds a word has a chunk that holds it.
bool chunksHoldEveryWord(std::string_view text, const std::vector<std::string>& chunkWords);
// chunksHoldEveryWord for each file of a write, given its chunks' words
// (FilesFacet::wordsOfChunks), on a few threads (defined beside that); a
// file's own FileWrite::chunksHoldEveryWord when it has one.
std::vector<bool> chunksHoldEveryWordOf(const std::vector<FileWrite>& files,
                                        const std::vector<std::vector<std::string>>& words);

// Match expressions, one per word, that every chunk text holding `term` where
// the literal search finds it (at a word's start, in one of `caseForms`, the
// forms it is looked for in) has words of: a word of the term as a whole word,
// its last word also as the beginning of a longer one, each form's word as an
// alternative. A file whose chunks hold every word of its text and hold the
// term has a chunk matching each expression. Empty when the index cannot tell:
// a term of a script written without spaces (whose dictionary words depend on
// what stands around them), one that opens with a mark, or one whose forms
// differ in their words.
std::vector<std::string> wordIndexNarrowing(const std::vector<std::string>& caseForms);

}  // namespace orvane
