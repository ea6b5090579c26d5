#pragma once
// The store's word index: a full-text index of every chunk's words, written and
// removed with its chunk in one transaction; its one build for an index made
// before it, its repair, the word candidates of a search and the library's own
// words. Derived: never synced or exported. Reached as
// IndexStore::wordIndexFacet(); runs on the store's queue like every other store call.

#include "store/index_store.h"
#include "store/store_status.h"
#include "store/word_rows.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvane {

// A handle: it holds no state of its own and must not outlive the store that made it.
class WordIndexFacet {
public:
    // How much of the one build an index made before the word index needs is
    // left (all zero when none is).
    struct WordIndexBuild {
        std::int64_t remaining = 0;  // chunks still to index
        std::int64_t total = 0;      // chunks the build covers
    };
    WordIndexBuild wordIndexBuild();
    // Indexes what the build has left, a page per transaction, calling
    // `progress(done, total)` before each page and once at the end; a false from
    // it stops the build (it goes on at the next call, and wordIndexBuild()
    // tells what is left). Not ok when a page could not be written.
    StoreStatus buildWordIndex(const std::function<bool(std::int64_t done, std::int64_t total)>& progress);
    // Checks a finished word index against the chunks; one that holds more or
    // fewer entries than there are chunks is made again, empty, for
    // buildWordIndex (wordIndexBuild() then counts every chunk). Not ok when it
    // could not be made again; a store that can only be read is left as it is.
    StoreStatus repairWordIndex();
    // Chunks of present files whose words match the expressions (wordIndexQuery
    // each), among the files of `among` when given, taken expression by
    // expression, the one fewest chunks match first: the files that hold its
    // words, in chunk-id order, each with at most `perFile` of its matching
    // chunks, until `fileLimit` files are taken. The index is asked at most `lookupLimit` times;
    // the walk steps from a file's first match past its last chunk, so a long
    // file costs one lookup however many of its chunks hold the words. A chunk's
    // file and its file's run of chunks come from `known` where it knows them.
    // A chunk of `held` (the caller has its text and vector) comes with its id
    // and file only, checked present like the rest.
    std::vector<WordCandidateRow> wordCandidates(const std::vector<std::string>& matchExpressions,
                                                 const std::optional<std::vector<std::int64_t>>& among, int perFile,
                                                 int fileLimit, int lookupLimit, const ChunkFileLookup& known = {},
                                                 const std::unordered_set<std::int64_t>& held = {});
    // The words the index holds from `from` up to (not including) `before`, each
    // with the number of chunks that hold it.
    std::vector<std::pair<std::string, std::int64_t>> wordIndexTerms(const std::string& from,
                                                                     const std::string& before);

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit WordIndexFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane
