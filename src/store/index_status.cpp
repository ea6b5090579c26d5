/*
 * Turns the status records into text: the raw names of the enums, and the sentences shown to the
 * user about partly read files and cited sources. Each raw name is found by using the enum value
 * as an index into a table, and parsing runs that same lookup over the declared values until one
 * matches, so both directions share one table.
 */
#include "store/index_status.h"

#include "base/relative_date.h"
#include "store/store_internal.h"

#include <array>

namespace orvane {

namespace {

// Indexed by the enum's numeric value, so the order must follow HealthBucket's declaration.
constexpr std::array<std::string_view, 8> kHealthBucketRawValues = {
    "unavailable", "waiting", "blocked", "stale", "transcribing", "noText", "excluded", "partial",
};
// Same order as RereadReason. These spellings are stored, so after a rename rows holding the old
// text parse as no reason.
constexpr std::array<std::string_view, 4> kRereadReasonRawValues = {"newReader", "comicOCR", "citation",
                                                                    "pageNumbers"};

}  // namespace

std::string partialReadingText(std::optional<int> lastPage) {
    // The readers keep a file's first 2,000,000 characters; a file without pages says so in characters.
    if (!lastPage || *lastPage < 0) return "Only the first 2,000,000 characters are searchable";
    // The page index counts from 0: 611 means 612 pages.
    const int pages = *lastPage + 1;
    if (pages == 1) return "Only the first page is searchable";
    std::string digits = std::to_string(pages);
    // Works from the right so that an inserted comma never shifts a position still to come:
    // 1234567 becomes 1234,567, then 1,234,567.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return "Only the first " + digits + " pages are searchable";
}

std::string_view rawValue(HealthBucket bucket) { return kHealthBucketRawValues[static_cast<std::size_t>(bucket)]; }

std::optional<HealthBucket> healthBucket(std::string_view raw) {
    for (auto bucket : kAllHealthBuckets) {
        if (rawValue(bucket) == raw) return bucket;
    }
    return std::nullopt;
}

std::string_view rawValue(RereadReason reason) { return kRereadReasonRawValues[static_cast<std::size_t>(reason)]; }

std::optional<RereadReason> rereadReason(std::string_view raw) {
    for (auto reason : kAllRereadReasons) {
        if (rawValue(reason) == raw) return reason;
    }
    return std::nullopt;
}

std::string CitationStatus::driftText() const {
    struct Text {
        std::string operator()(const Current&) const { return "Current"; }
        std::string operator()(const Changed&) const { return "Edited since Orvane read it"; }
        std::string operator()(const Missing& m) const {
            return m.location.empty() ? "Not where Orvane last saw it" : m.location;
        }
        std::string operator()(const Blocked&) const { return "Orvane can't open this \u2014 permission denied"; }
        std::string operator()(const Stale&) const { return "Not confirmed in the latest sweep"; }
        std::string operator()(const Unread&) const { return "Orvane hasn't read this file yet"; }
    };
    // A new Drift alternative without its own overload in Text fails to compile here.
    return std::visit(Text{}, drift);
}

std::string CitationStatus::lastCheckedText(double now) const {
    if (!lastChecked) return "Not yet confirmed by a full sweep";
    return "Confirmed " + relativeDateText(*lastChecked, now);
}

std::string CitationStatus::lastCheckedText() const { return lastCheckedText(currentTime()); }

}  // namespace orvane
