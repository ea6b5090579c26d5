#pragma once
// RichDocumentHtml: Word, OpenDocument and RTF documents turned into HTML by
// pandoc, so that their previews keep headings, lists, emphasis, tables and
// pictures. Each conversion runs pandoc as a child process (a time budget, an
// output and a memory cap, and its sandbox, so that a hostile document reads
// no file but itself) and is kept in a cache folder of its own: one folder per
// document, named by the document's path, size and modification time, holding
// "document.html" and the pictures pandoc took out of it. A document that
// changes gets a new name; the cache is trimmed, oldest first, after each
// conversion.
//
// Without pandoc, or when it fails, nothing is converted and the caller keeps
// the document's plain text. Every call may come from any thread and blocks
// its caller; none touches widgets.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class RichDocumentHtml {
public:
    // One converted document: its HTML, and the folder whose files (its
    // pictures) the HTML may show; nothing outside it.
    struct Converted {
        std::filesystem::path html;
        std::filesystem::path folder;
    };

    // Seconds one conversion may take before pandoc is killed.
    static constexpr double kBudgetSeconds = 60;
    // More HTML than this is not laid out: the plain text is.
    static constexpr std::size_t kLargestHtml = 32u << 20;
    // pandoc's heap; a document that needs more is not converted.
    static constexpr const char* kPandocHeap = "-M1024m";
    // Larger documents are not converted (the text reader's own limit).
    static constexpr std::uint64_t kLargestSource = 150ull << 20;
    // The cache is trimmed to this after each conversion, newest kept.
    static constexpr std::uint64_t kCacheLimit = 256ull << 20;

    // The extensions converted, with pandoc's name of the format.
    static std::optional<std::string_view> formatOf(std::string_view extension);

    // `pandoc`: the program's path, absent when there is none.
    RichDocumentHtml(std::filesystem::path cacheFolder, std::optional<std::string> pandoc);

    // The application's converter: pandoc from PATH, the cache in
    // defaultCacheFolder(); made on first use. `setShared` puts another in its
    // place (tests), null restores the application's.
    static RichDocumentHtml& shared();
    static void setShared(RichDocumentHtml* converter);
    // $XDG_CACHE_HOME/Orvane/documents, else ~/.cache/Orvane/documents;
    // without a home folder, a private folder of this process.
    static std::filesystem::path defaultCacheFolder();

    // Whether `file` is of a kind this converts and pandoc is there.
    bool converts(const std::string& file) const;
    // The cached conversion of `file` as it is now; absent when there is none.
    std::optional<Converted> cached(const std::string& file) const;
    // The conversion of `file`: the cached one, or one made now. Absent when
    // it cannot be made (no pandoc, a failure, a budget or cap passed, a
    // cancel); a document that failed is not tried again until it changes.
    std::optional<Converted> convert(const std::string& file, const std::atomic<bool>* cancel = nullptr);

    // pandoc's arguments for `source` of `format`, run in the entry's folder.
    static std::vector<std::string> arguments(std::string_view format, const std::string& source);
    // Deletes the oldest entries until the newest fit `limit`; `keep` is
    // counted first and never deleted.
    static void trimCache(const std::filesystem::path& folder, const std::filesystem::path& keep,
                          std::uint64_t limit = kCacheLimit);

private:
    std::optional<std::filesystem::path> entryOf(const std::string& file, std::string* key) const;

    std::filesystem::path folder_;
    std::optional<std::string> pandoc_;
    mutable std::mutex mutex_;
    std::set<std::string> failedKeys_;
};

}  // namespace orvane
