/*
 * Builds the texts, pane sizes and search menu entries that a library window shows, as plain
 * values computed from the arguments. The status texts first check whether a search is long enough
 * or which indexing state applies, then assemble the sentence and return nothing when there is
 * none to show. The menu code turns the current filters into a flat list of entries with their
 * check marks and raw values. No state is kept between calls, so a caller asks again whenever its
 * inputs change.
 */
#include "library/window_texts.h"

#include <algorithm>

#include "base/text.h"

namespace orvane {

// A comma goes before a digit when the digits left, itself included, are a multiple of three:
// 1234567 gets one at index 1 (six left) and at index 4 (three left), giving 1,234,567. The index
// test keeps 123456 from starting with a comma. The sign is added last so that it never counts as
// a digit.
std::string groupedNumber(std::int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

namespace {
std::string trimSpaces(const std::string& text) { return std::string(trimmedSpacesAndTabs(text)); }

// Characters, not bytes: a two-letter word in any script counts as two.
std::size_t characterCount(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting all other bytes counts code
    // points. "é" is C3 A9: the first byte counts, the second doesn't.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

// The shared test for whether a search is in effect, used by the breakdown and by the offer to
// search all files. Trimming comes first, so one letter padded with spaces stays below the limit.
bool searchShown(const std::string& searchText) { return characterCount(trimSpaces(searchText)) >= 2; }
}  // namespace

namespace StatusTexts {

const char* const kBreakdownHelp =
    "Results that contain your words come first. The rest are close in meaning to what you typed but don't "
    "contain the words themselves \u2014 hover a title for the passage that matched. Use \"quotes\" for an exact "
    "phrase, +word to require one, -word to leave one out.";

// Digits are not grouped here: 1200 gives "1200 items". Zero takes the plural.
std::string recordCount(std::size_t count) { return std::to_string(count) + (count == 1 ? " item" : " items"); }

std::string selectedCount(std::size_t count) { return std::to_string(count) + " selected"; }

// Counts the records by how they matched; those without a match kind are left out, and every kind
// other than words counts as meaning. One word match and three others give "1 contains your words
// · 3 related by meaning".
std::optional<std::string> searchBreakdown(const std::string& searchText, bool isSearching,
                                           const std::vector<RecordItem>& records) {
    if (!searchShown(searchText) || isSearching) return std::nullopt;
    std::size_t words = 0, meaning = 0;
    bool any = false;
    for (const auto& record : records) {
        if (!record.matchKind) continue;
        any = true;
        (*record.matchKind == MatchKind::words ? words : meaning) += 1;
    }
    // Past this point at least one of the two counts is above zero, so the joined text can't be
    // empty.
    if (!any) return std::nullopt;
    std::vector<std::string> parts;
    if (words == 1) parts.push_back("1 contains your words");
    if (words > 1) parts.push_back(std::to_string(words) + " contain your words");
    if (meaning > 0) parts.push_back(std::to_string(meaning) + " related by meaning");
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : " \u00B7 ") + part;
    return out;
}

// The scope is recognised by its label's exact text, so rewording that label means changing this
// comparison too. No results at all also qualifies, as zero is below five.
bool offerSearchAllFiles(const std::string& searchText, bool isSearching, const std::string& scopeLabel,
                         std::size_t recordCount) {
    return searchShown(searchText) && !isSearching && scopeLabel != "Search All Files" && recordCount < 5;
}

std::string searchAllFilesHelp(const std::string& scopeTitle) {
    return "This search is limited to " + scopeTitle + ". Look through the whole library instead.";
}

// The values are given by position, so their order has to follow the order in which Indexing takes
// them.
Indexing snapshot(const IndexingStatus& status) {
    return {status.importing.get(),          status.progress(),
            status.pendingReread.get(),      status.surplusBeyondPass.get(),
            status.pendingRereadReason.get(), status.pendingTranscription.get(),
            status.transcriptionBlocked.get(), status.blockedFiles.get(),
            status.wordIndexProblem.get(),   status.watchProblem.get()};
}

std::string wordIndexProblemText(const std::string& why) { return "Word search covers part of the library: " + why; }

bool isWorking(const Indexing& status) { return status.importing || status.progress; }

// Each text is a fragment that continues a count, as in "3 files waiting for OCR of comic pages"
// or "5,000 more waiting for OCR of comic pages", hence the lower case and no full stop.
std::string rereadReasonText(RereadReason reason) {
    switch (reason) {
    case RereadReason::newReader: return "waiting to be re-read for formats this version understands";
    case RereadReason::comicOCR: return "waiting for OCR of comic pages";
    case RereadReason::citation: return "waiting on a citation re-check";
    case RereadReason::pageNumbers: return "waiting to be re-read for page numbers";
    }
    return {};
}

// One state wins: a running import hides progress, and progress hides everything that is merely
// waiting. The caller's formatter writes most of the numbers, but media counts and percentages are
// written plainly.
std::optional<std::string> indexing(const Indexing& status, const NumberFormat& number) {
    if (status.importing) {
        std::string text = (status.importing->resumed ? "Resuming the import of \u201C" : "Adding \u201C") +
                           status.importing->name + "\u201D\u2026";
        if (status.importing->files != 0) text += " " + number(status.importing->files) + " files";
        return text;
    }
    if (status.progress) {
        const int p = status.progress->processed, t = status.progress->total;
        switch (status.progress->phase) {
        case IndexingProgress::Phase::scanning: return "Scanning\u2026";
        case IndexingProgress::Phase::indexing: {
            // A total below one means there is nothing to count against yet, so the text goes
            // without numbers. In the percentage phases the same test also prevents a division by
            // zero.
            if (t < 1) return "Indexing\u2026";
            std::string text = "Indexing " + number(p) + " of " + number(t);
            // The surplus appears only when it exceeds this pass's total, and is printed as it
            // stands: 50 of 200 with a surplus of 5000 reads "Indexing 50 of 200", then "5000
            // more" in the caller's number format.
            if (status.surplusBeyondPass > t) {
                text += " \u00B7 " + number(status.surplusBeyondPass) + " more " +
                        (status.pendingRereadReason ? rereadReasonText(*status.pendingRereadReason) : "still to do");
            }
            return text;
        }
        case IndexingProgress::Phase::transcribing:
            if (t < 1) return "Transcribing media\u2026";
            return "Transcribing media " + std::to_string(p) + " of " + std::to_string(t);
        case IndexingProgress::Phase::upgrading:
            if (t < 1) return "Improving search\u2026";
            // Widening before the multiplication matters, since a count above about 21 million
            // times 100 would overflow a 32-bit int. The division rounds down: 999 of 1000 shows
            // 99%, and 100% waits until the count reaches the total.
            return "Improving search quality\u2026 " +
                   std::to_string(static_cast<std::int64_t>(p) * 100 / t) + "%";
        case IndexingProgress::Phase::wordIndex:
            if (t < 1) return "Preparing word search\u2026";
            return "Preparing word search\u2026 " + std::to_string(static_cast<std::int64_t>(p) * 100 / t) + "%";
        }
    }
    // With nothing running, every backlog and problem that applies adds a part, in this fixed
    // order, and zero counts add none.
    std::vector<std::string> parts;
    if (const int r = status.pendingReread; r >= 1) {
        parts.push_back(number(r) + (r == 1 ? " file " : " files ") +
                        (status.pendingRereadReason ? rereadReasonText(*status.pendingRereadReason)
                                                    : "waiting to be indexed"));
    }
    if (const int m = status.pendingTranscription; m >= 1) {
        parts.push_back(number(m) + (m == 1 ? " recording " : " recordings ") +
                        (status.transcriptionBlocked ? "not transcribed: " + *status.transcriptionBlocked
                                                     : "waiting to be transcribed"));
    }
    if (const int b = status.blockedFiles; b >= 1) {
        parts.push_back(number(b) + (b == 1 ? " file" : " files") +
                        " Orvane doesn't have permission to read");
    }
    if (status.wordIndexProblem) parts.push_back(wordIndexProblemText(*status.wordIndexProblem));
    // Shown without any introduction, so the text has to make sense by itself.
    if (status.watchProblem) parts.push_back(*status.watchProblem);
    if (parts.empty()) return std::nullopt;
    std::string text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) text += " \u00B7 " + parts[i];
    return text;
}

}  // namespace StatusTexts

namespace PaneSizes {
// Both the wanted height and the upper limit are raised to the minimum, so the result never falls
// below it, even in a split too short to leave 160 for the rest. A split of 600 allows up to 440
// when the minimum is no larger than that.
double previewHeight(double stored, double splitHeight) {
    return std::min(std::max(stored, kMinimumPreviewHeight), std::max(splitHeight - 160, kMinimumPreviewHeight));
}
// Works like previewHeight, with 320 kept for the rest of the split.
double infoWidth(double stored, double splitWidth) {
    return std::min(std::max(stored, kMinimumInfoWidth), std::max(splitWidth - 320, kMinimumInfoWidth));
}
// The floor is applied last and so wins: a height of 1000 gives 660, 500 gives 370, and 350 gives
// 300 rather than 220.
double askPanelHeight(double height) { return std::max(std::min(height - 130, 660.0), 300.0); }
}  // namespace PaneSizes

namespace SearchMenu {

std::string title(FileKindFilter kind) {
    switch (kind) {
    case FileKindFilter::pdf: return "PDF";
    case FileKindFilter::text: return "Text";
    case FileKindFilter::word: return "Word";
    case FileKindFilter::image: return "Images";
    case FileKindFilter::audio: return "Audio";
    case FileKindFilter::video: return "Video";
    case FileKindFilter::spreadsheet: return "Spreadsheets";
    case FileKindFilter::presentation: return "Presentations";
    case FileKindFilter::code: return "Code";
    case FileKindFilter::archive: return "Archives";
    }
    return {};
}

std::string title(SearchScope scope) {
    switch (scope) {
    case SearchScope::current: return "Current View";
    case SearchScope::everywhere: return "All Files";
    case SearchScope::selection: return "Selected Items";
    case SearchScope::cairns: return "Cairns";
    case SearchScope::tags: return "Tags";
    }
    return {};
}

std::string title(SearchDateWindow window) {
    switch (window) {
    case SearchDateWindow::anyTime: return "Any Time";
    case SearchDateWindow::week: return "Past Week";
    case SearchDateWindow::month: return "Past Month";
    case SearchDateWindow::year: return "Past Year";
    }
    return {};
}

// Walks the full list of kinds instead of the set, so the names appear in the same order as the
// menu's items. An empty set means no filter.
std::string header(const std::set<FileKindFilter>& kinds) {
    if (kinds.empty()) return "Filter by Type";
    std::string out = "Filter by Type \u00B7 ";
    bool first = true;
    for (FileKindFilter kind : FileKinds::all) {
        if (!kinds.contains(kind)) continue;
        out += (first ? "" : ", ") + title(kind);
        first = false;
    }
    return out;
}

// Check marks come only from the arguments, so the list has to be built again after a choice
// changes one of them.
std::vector<SearchMenuEntry> entries(const std::set<FileKindFilter>& kinds, SearchScope scope,
                                     SearchDateWindow date, bool matchNames) {
    using K = SearchMenuEntry::Kind;
    using A = SearchMenuEntry::Action;
    const SearchMenuEntry separator{K::separator};
    std::vector<SearchMenuEntry> out;
    out.push_back({K::header, header(kinds)});
    // Checked exactly when no kind is chosen, so it is never checked together with a kind.
    out.push_back({K::item, "Everything", A::showEverything, {}, kinds.empty()});
    for (FileKindFilter kind : FileKinds::all) {
        // The raw value tells the handler which kind was toggled; the title is only for display.
        out.push_back({K::item, title(kind), A::toggleKind, std::string(FileKinds::rawValue(kind)), kinds.contains(kind)});
    }
    out.push_back(separator);
    out.push_back({K::header, "Search In"});
    for (SearchScope each : SearchScopes::all) {
        out.push_back({K::item, title(each), A::setScope, std::string(SearchScopes::rawValue(each)), each == scope});
    }
    out.push_back(separator);
    out.push_back({K::header, "Date"});
    for (SearchDateWindow each : SearchDateWindows::all) {
        out.push_back(
            {K::item, title(each), A::setDate, std::string(SearchDateWindows::rawValue(each)), each == date});
    }
    out.push_back(separator);
    out.push_back({K::header, "Options"});
    out.push_back({K::item, "Also match file names", A::toggleMatchNames, {}, matchNames});
    out.push_back(separator);
    out.push_back({K::item, "Save Current Search\u2026", A::saveCurrent});
    out.push_back(separator);
    // The entries for recent searches carry a tag and no action, so the tag is what identifies
    // them.
    out.push_back({K::header, "Recent Searches", A::none, {}, false, kRecentsTitleTag});
    out.push_back({K::item, "Recents", A::none, {}, false, kRecentsTag});
    out.push_back(separator);
    out.push_back({K::item, "Clear Recent Searches", A::none, {}, false, kClearRecentsTag});
    return out;
}

std::vector<std::string> withRecent(std::vector<std::string> recents, const std::string& text) {
    if (text.empty()) return recents;
    // Removing the old copy before inserting moves a repeated search to the front: a, b, c with b
    // becomes b, a, c. In the other order the new entry would be erased as well. The match is
    // exact, including case.
    std::erase(recents, text);
    recents.insert(recents.begin(), text);
    // The newest is in front, so the cut drops the oldest.
    if (recents.size() > static_cast<std::size_t>(kMaxRecents)) recents.resize(kMaxRecents);
    return recents;
}

// Gives names the same trimming that the search length test uses; a name of spaces alone comes
// back empty.
std::string trimmedName(const std::string& name) { return trimSpaces(name); }

}  // namespace SearchMenu

}  // namespace orvane
