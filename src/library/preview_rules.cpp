/*
 * Turns records, selections, key presses and typed text into plain answers: a preview kind, a
 * card, an action, an area. The path's extension is looked up in FileKindTable through shownAs,
 * and both choosePreview and isPaged start from that lookup, so a new Shown value has to be placed
 * in both. The full-screen rules build on the same lookup: routesAsPaged picks the shown record,
 * asks isPaged about its path and so yields the `paged` that route expects. Most rules are chains
 * in which the first match wins, so their order is part of the behaviour. The only state kept is
 * the extension sets, built on first use.
 */
#include "library/preview_rules.h"

#include "base/file_name.h"
#include "base/settings_keys.h"
#include "base/text.h"
#include "extract/file_kind_table.h"
#include "extract/text_extractor.h"
#include "extract/web_link.h"
#include "library/library_jobs.h"
#include "library/media_playback.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvane {

namespace ZoomablePreview {

namespace {

using Shown = FileKindTable::Shown;

// An extension the table does not hold counts as generic, so the callers need no case for a
// missing entry. Both callers lower-case the extension first.
Shown shownAs(std::string_view extension) {
    const FileKindTable::Entry* entry = FileKindTable::find(extension);
    return entry ? entry->shown : Shown::generic;
}

bool isDocument(const FileKindTable::Entry& e) { return e.typeface != FileKindTable::Typeface::code; }

}  // namespace

const ExtensionSet& markdownExtensions() {
    // A function-local static: the table is scanned on the first call only, C++ makes that first
    // call thread-safe, and the returned reference stays valid until the program exits.
    static const ExtensionSet set =
        FileKindTable::extensionsWhere([](const FileKindTable::Entry& e) { return e.shown == Shown::markdown; });
    return set;
}

const ExtensionSet& webPageExtensions() {
    static const ExtensionSet set =
        FileKindTable::extensionsWhere([](const FileKindTable::Entry& e) { return e.shown == Shown::webPage; });
    return set;
}

const ExtensionSet& richTextExtensions() {
    static const ExtensionSet set = FileKindTable::extensionsWhere(isDocument);
    return set;
}

// Classifies in two passes over one table lookup, with the link test between them. The locator is
// copied whatever the terms are, while the passage needs at least one term.
PreviewChoice choosePreview(const RecordItem& record, const std::vector<std::string>& searchTerms) {
    const std::string ext = lowercasedExtension(record.path);
    PreviewChoice choice;
    choice.path = record.path;
    choice.locator = record.matchLocator;
    if (!searchTerms.empty()) choice.passage = record.matchSnippet;
    // Captures `choice` by reference and returns a copy, so whatever was filled in before the
    // call, linkTarget included, travels with the kind.
    auto is = [&](PreviewKind kind) {
        choice.kind = kind;
        return choice;
    };
    const Shown shown = shownAs(ext);
    // These four kinds return before the link test, so choosing a preview for "a.pdf" never has
    // WebLink look at the file.
    switch (shown) {
    case Shown::pdf: return is(PreviewKind::pdf);
    case Shown::image: return is(PreviewKind::image);
    case Shown::markdown: return is(PreviewKind::markdown);
    case Shown::webPage: return is(PreviewKind::webPage);
    default: break;
    }
    // Before text: a desktop entry is text, unless it is a link to a page.
    if (auto target = WebLink::target(record.path)) {
        choice.linkTarget = std::move(target);
        return is(PreviewKind::webLink);
    }
    // Reached only when no link target was found. The same `shown` is tested again for the kinds
    // that had to wait for that answer.
    switch (shown) {
    case Shown::text: return is(PreviewKind::richText);
    case Shown::epub: return is(PreviewKind::epub);
    case Shown::comic: return is(PreviewKind::comic);
    case Shown::media:
        // The table knows only that the file is media; whether the player can handle its container
        // is decided by this second set, looked up with the same lower-cased extension.
        if (TextExtractor::containersThePlayerCannotSeek().count(ext)) return is(PreviewKind::undecodableMedia);
        return is(PreviewKind::media);
    default: break;
    }
    // Kinds the table marks generic and extensions it does not know both end here, after failing
    // the link test.
    return is(PreviewKind::generic);
}

// Decides by the extension alone. The switch has no default, so a compiler that warns about
// unhandled enumerators points here when Shown grows.
bool isPaged(std::string_view path) {
    switch (shownAs(lowercasedExtension(path))) {
    case Shown::pdf:
    case Shown::markdown:
    case Shown::text:
    case Shown::epub:
    case Shown::comic: return true;
    case Shown::generic:
    case Shown::image:
    case Shown::webPage:
    case Shown::media: return false;
    }
    return false;
}

std::optional<EmptyMatchNote> emptyMatchNote(const RecordItem& record, const std::vector<std::string>& searchTerms) {
    if (searchTerms.empty()) return std::nullopt;
    // Tested before the name, so a meaning match keeps this note even if the file's name happens
    // to contain every term.
    if (record.matchKind == MatchKind::meaning) {
        return EmptyMatchNote{"\u2248 related by meaning",
                              "This file came up because its contents are close in meaning to what you typed \u2014 "
                              "your words aren't in it, so there is nothing to jump to."};
    }
    // Only the name is lower-cased; the terms are compared as they come, so they must already be
    // lower-case to match. The test is for substrings: "Tax Report.pdf" holds both "tax" and
    // "port".
    const std::string name = lowercased(record.name);
    const bool allInName = std::all_of(searchTerms.begin(), searchTerms.end(),
                                       [&](const std::string& term) { return name.find(term) != std::string::npos; });
    // One absent term is enough: for "Tax Report.pdf", the terms "tax" and "2023" give this note,
    // not the one about the file name.
    if (!allInName) {
        return EmptyMatchNote{"not in the page text",
                              "Orvane found your words in the text it read from this file \u2014 a scan's OCR, a "
                              "comic's details, or a media transcript \u2014 which isn't part of the page itself, so "
                              "there is nothing to highlight here."};
    }
    return EmptyMatchNote{"matched the file name",
                          "Your words are in this file's name. They may not appear in the document itself."};
}

}  // namespace ZoomablePreview

namespace PreviewPaneRules {

namespace {

std::string quoted(const std::string& name) { return "\u201C" + name + "\u201D"; }

}  // namespace

// Only 1 is singular: 0 gives "0 items".
std::string itemCount(std::int64_t count) {
    return std::to_string(count) + " item" + (count == 1 ? "" : "s");
}

Content content(const std::optional<RecordItem>& selected, std::size_t selectedCount,
                const std::set<std::string>& mountedVolumeUUIDs) {
    Content content;
    // `selectedCount` matters only while there is no single record. A count of 0 or 1 without a
    // record keeps the default Shows::noSelection.
    if (!selected) {
        if (selectedCount >= 2) {
            content.shows = Shows::severalSelected;
            content.card = {std::to_string(selectedCount) + " documents selected", "edit-select-all-symbolic",
                            "Right-click to open or tag them together, or drag the selection onto a sidebar Cairn or "
                            "Tag."};
        } else {
            content.card = {"No Selection", "edit-find-symbolic", "Please select a file to preview it."};
        }
        return content;
    }
    const RecordItem& record = *selected;
    content.record = record;
    // A negative id marks a Cairn row rather than a file, and its `size` is then a number of
    // items, not bytes. FullScreenRules::shownRecord skips such rows by the same sign.
    if (record.id < 0) {
        content.shows = Shows::cairn;
        content.card = {record.name, record.cairnHasContent ? "hexagon.fill" : "hexagon",
                        itemCount(record.size) + " \u2014 double-click to open"};
        return content;
    }
    // Comes before the missing check, so a file on an unplugged drive is reported as offline even
    // if it is also flagged missing. Without a volume UUID there is nothing to compare with the
    // mounted set, and the record falls through to the later checks.
    if (record.volumeRemovable && record.volumeUUID && !mountedVolumeUUIDs.count(*record.volumeUUID)) {
        const std::string drive = record.volumeName.value_or("the drive");
        content.shows = Shows::offline;
        content.card = {"On " + drive, "drive-removable-media-symbolic",
                        "This file lives on " + drive +
                            ", which isn't connected. It stays searchable in Orvane \u2014 reconnect the drive to "
                            "preview or open it."};
        return content;
    }
    // Also ahead of the missing check: a record flagged both ways is described by the computer it
    // lives on.
    if (record.remoteDevice) {
        content.shows = Shows::remote;
        // The stored symbol is the other computer's own name for its kind ("desktopcomputer"), no icon here.
        content.card = {"On " + *record.remoteDevice, "computer-symbolic",
                        quoted(record.name) + " lives on " +
                            *record.remoteDevice +
                            ". It stays fully searchable here \u2014 open it on that computer, or copy it onto this "
                            "computer to preview and open it."};
        return content;
    }
    if (record.missing) {
        content.shows = Shows::missing;
        content.card = {"Original File Is Missing", "dialog-question-symbolic",
                        quoted(record.name) +
                            " isn't where Orvane last saw it. If it's on a disconnected drive or still syncing, it'll "
                            "reappear on its own \u2014 otherwise it may have been moved or deleted outside Orvane."};
        return content;
    }
    content.shows = Shows::preview;
    return content;
}

// The text's length decides, not whether `searchTerms` holds anything: a long enough text with no
// terms gives an empty list, not the citation terms.
std::vector<std::string> highlightTerms(std::string_view searchText, const std::vector<std::string>& searchTerms,
                                        const std::vector<std::string>& citationTerms) {
    return LibraryJobs::trimmedLengthAtLeastTwo(searchText) ? searchTerms : citationTerms;
}

std::optional<double> committedZoom(std::string_view typed) {
    std::string text(trimmedSpacesAndTabs(typed));
    std::erase(text, '%');
    // strtod consumes nothing from an empty string, so the end test below would pass and a lone
    // "%" would be stored as the minimum zoom.
    if (text.empty()) return std::nullopt;
    // strtod reads the C locale's decimal point here: the application never
    // sets LC_NUMERIC, so "1.5e2" and "150" read alike on every desktop.
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12x" ends early and is refused. "nan"
    // is read to its end and needs its own test, because clamp would hand it through unchanged;
    // "inf" passes and becomes the maximum.
    if (end != text.c_str() + text.size() || std::isnan(value)) return std::nullopt;
    return std::clamp(value, Settings::previewZoom.minimum, Settings::previewZoom.maximum);
}

}  // namespace PreviewPaneRules

namespace FullScreenRules {

// Selection order decides. Unlike PreviewPaneRules::content, this does not look at removable
// drives or remote devices.
std::optional<RecordItem> shownRecord(const std::vector<RecordItem>& selected) {
    for (const RecordItem& record : selected)
        if (record.id >= 0 && !record.missing) return record;
    return std::nullopt;
}

// With no record to show, the answer is false and the keys act as for an unpaged file.
bool routesAsPaged(const std::vector<RecordItem>& selected) {
    const auto shown = shownRecord(selected);
    return shown && ZoomablePreview::isPaged(shown->path);
}

// Named keys are settled in the switch; `characters` counts only for Key::other. Up and down
// change files in both modes, while left and right do so only when the file is unpaged.
Action route(Key key, std::string_view characters, bool paged) {
    switch (key) {
    case Key::up: return Action::previousFile;
    case Key::down: return Action::nextFile;
    case Key::left: return paged ? Action::goesOn : Action::previousFile;
    case Key::right: return paged ? Action::goesOn : Action::nextFile;
    case Key::pageUp:
    case Key::pageDown:
    case Key::home:
    case Key::end: return paged ? Action::goesOn : Action::swallow;
    case Key::escape: return Action::close;
    case Key::other: break;
    }
    // The whole string is compared, so an empty or longer text such as "12" goes on. The digits
    // act whether or not the file is paged, though keyHint names them only for paged files.
    if (characters == " ") return paged ? Action::goesOn : Action::nextFile;
    if (characters == "1") return Action::singlePage;
    if (characters == "2") return Action::twoPages;
    return Action::goesOn;
}

std::string keyHint(bool paged) {
    return paged ? "\u2190 \u2192 pages \u00B7 \u2191 \u2193 files \u00B7 1 / 2 spread \u00B7 Esc"
                 : "\u2191 \u2193 files \u00B7 Esc";
}

}  // namespace FullScreenRules

namespace GalleryRules {

// The search text is read only when nothing is selected and there are no records. " a " trims to
// one character and so still gives emptyLibrary.
Area mainArea(bool singleSelected, std::size_t selectedCount, bool recordsEmpty, std::string_view searchText) {
    if (singleSelected) return Area::record;
    if (selectedCount >= 2) return Area::severalSelected;
    if (!recordsEmpty) return Area::noSelection;
    return LibraryJobs::trimmedLengthAtLeastTwo(searchText) ? Area::noResults : Area::emptyLibrary;
}

}  // namespace GalleryRules

}  // namespace orvane
