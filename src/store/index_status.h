#pragma once
// The records in which the index store reports the state of the library: the
// statistics, the health report, the progress of an indexing pass, why files
// wait to be read again and how fresh a cited source is. Plain values; only the
// raw values of RereadReason are ever stored (in files.reread_reason).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

// A file without extracted text, as the statistics list it.
struct NoTextFile {
    std::string name;
    std::string path;
    std::string ext;  // lower case, empty when the name has none
    bool operator==(const NoTextFile&) const = default;
};

struct IndexStats {
    int folderCount = 0;
    int fileCount = 0;
    int chunkCount = 0;
    std::int64_t dbSizeBytes = 0;  // the database and its two write-ahead-log companions
    std::optional<double> lastIndexed;  // seconds since 1970; absent without files
    std::vector<std::string> watchedFolders;
    int noTextCount = 0;
    std::vector<NoTextFile> noTextFiles;  // a sample, sorted by name
};

// Kinds of trouble, in their declared order (which is also allHealthBuckets).
// `partial`: files whose text was cut at the reader's limit, so their last pages find nothing.
enum class HealthBucket { unavailable, waiting, blocked, stale, transcribing, noText, excluded, partial };
inline constexpr HealthBucket kAllHealthBuckets[] = {
    HealthBucket::unavailable, HealthBucket::waiting, HealthBucket::blocked,  HealthBucket::stale,
    HealthBucket::transcribing, HealthBucket::noText, HealthBucket::excluded, HealthBucket::partial,
};
std::string_view rawValue(HealthBucket bucket);
// Exactly one of the eight raw values, case-sensitive.
std::optional<HealthBucket> healthBucket(std::string_view rawValue);

struct HealthFile {
    std::string name;
    std::string path;
    std::string detail;  // why the file is in its bucket, for the user
    bool operator==(const HealthFile&) const = default;
};

struct HealthBucketReport {
    HealthBucket bucket = HealthBucket::unavailable;
    int count = 0;                 // every row of the bucket
    std::vector<HealthFile> files;  // at most the caller's list limit
};

struct IndexHealth {
    std::vector<HealthBucketReport> buckets;
    int searchableCount = 0;  // present files with all of their text
    int totalCount = 0;       // present files
    std::optional<double> lastSweepAt;  // start of the latest completed pass
};

// How much of a file cut at the reader's limit is searchable, for the user:
// "Only the first 612 pages are searchable" when its text reached page 612
// (`lastPage`, counted from 0, is 611), the characters kept otherwise.
std::string partialReadingText(std::optional<int> lastPage);

struct IndexingProgress {
    enum class Phase { scanning, indexing, transcribing, upgrading, wordIndex };
    Phase phase = Phase::scanning;
    int processed = 0;
    int total = 0;  // 0 until counted
    std::string currentFile;
    bool operator==(const IndexingProgress&) const = default;
};

// Why a file was queued to be read again, in declared order.
enum class RereadReason { newReader, comicOCR, citation, pageNumbers };
inline constexpr RereadReason kAllRereadReasons[] = {
    RereadReason::newReader, RereadReason::comicOCR, RereadReason::citation, RereadReason::pageNumbers,
};
std::string_view rawValue(RereadReason reason);
// Exactly one of the four raw values, case-sensitive; anything else is no reason.
std::optional<RereadReason> rereadReason(std::string_view rawValue);

// How one cited file compares with what the index read.
struct CitationStatus {
    struct Current { bool operator==(const Current&) const = default; };
    struct Changed { bool operator==(const Changed&) const = default; };
    struct Missing {
        std::string location;  // where the file is expected; may be empty
        bool operator==(const Missing&) const = default;
    };
    struct Blocked { bool operator==(const Blocked&) const = default; };
    struct Stale { bool operator==(const Stale&) const = default; };
    struct Unread { bool operator==(const Unread&) const = default; };
    using Drift = std::variant<Current, Changed, Missing, Blocked, Stale, Unread>;

    std::int64_t fileId = 0;
    Drift drift;
    std::optional<double> lastChecked;  // seconds since 1970; absent when no sweep confirmed it

    // The user texts shown under a cited source.
    std::string driftText() const;
    // "Confirmed " and a relative date against `now`, or the never-confirmed text.
    std::string lastCheckedText(double now) const;
    std::string lastCheckedText() const;

    bool operator==(const CitationStatus&) const = default;
};

}  // namespace orvane
