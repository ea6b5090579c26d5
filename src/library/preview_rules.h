#pragma once
// The decisions behind every preview of a file, shared by the preview pane,
// the full-screen viewer, the quick preview panel and the gallery: which
// preview a file gets, whether it is paged, the note shown when search terms
// cannot be highlighted, what the pane shows for a selection, how a typed zoom
// is read, how the full-screen viewer routes its keys and what the gallery's
// main area shows. Plain values without any interface, so they are tested
// without a window; the windows draw what these answer.

#include "store/library_records.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The previews a file can get, one per rule of choosePreview.
enum class PreviewKind {
    pdf,               // paged PDF
    image,             // fitted, zoomable image
    markdown,          // Markdown and notebooks laid out as pages
    webPage,           // a local web page, shown without its scripts (a web archive by the generic preview)
    richText,          // rich and plain text, source code and subtitles laid out as pages
    epub,              // a book laid out as pages
    comic,             // a comic book's page images as pages
    webLink,           // a saved link's page
    undecodableMedia,  // media that must be converted before it plays
    media,             // audio and video in the player
    generic,           // the file's picture and facts with "Open With"
};

// What the chosen preview is handed.
struct PreviewChoice {
    PreviewKind kind = PreviewKind::generic;
    std::string path;
    // The passage that matched the search; only while there are search terms.
    std::optional<std::string> passage;
    // Where the match lies (a 0-based page for paged kinds), with or without terms.
    std::optional<int> locator;
    // The link's http or https target, for webLink.
    std::optional<std::string> linkTarget;
    bool operator==(const PreviewChoice&) const = default;
};

// Why the search terms cannot be highlighted in a file: a short label and a sentence.
struct EmptyMatchNote {
    std::string text;
    std::string tip;
    bool operator==(const EmptyMatchNote&) const = default;
};

namespace ZoomablePreview {

using ExtensionSet = std::set<std::string, std::less<>>;

// Lower-case extension sets of the dispatch, made once.
const ExtensionSet& markdownExtensions();
const ExtensionSet& webPageExtensions();
// The text documents laid out as pages; printing lays out the same set.
const ExtensionSet& richTextExtensions();

// The first rule that holds, by the lower-cased extension of the record's path:
// PDF, image, Markdown, web page, text (rich text, "ts", subtitles, text-like),
// EPUB, comic, a saved link with an http(s) target (the one rule that reads
// the file, a small one), undecodable media, media, and anything else generic.
// `searchTerms` empty: no passage is handed on.
PreviewChoice choosePreview(const RecordItem& record, const std::vector<std::string>& searchTerms);

// Whether the preview of the file at `path` is paged: PDF, Markdown, text,
// EPUB and comics. Decides the page-layout picker and the viewer's page keys.
bool isPaged(std::string_view path);

// Absent without terms; for a meaning match "≈ related by meaning"; when every
// term is in the lower-cased name "matched the file name"; else "not in the page text".
std::optional<EmptyMatchNote> emptyMatchNote(const RecordItem& record, const std::vector<std::string>& searchTerms);

// Every preview that reads its file waits this long after its input changed
// before reading, so a run of arrow presses reads only the file it ends on.
inline constexpr std::chrono::milliseconds kLoadPause{120};

}  // namespace ZoomablePreview

// The preview pane: what it shows for a selection, the terms it highlights and
// the zoom it stores.
namespace PreviewPaneRules {

enum class Shows { noSelection, severalSelected, cairn, offline, remote, missing, preview };

// A placeholder or card: a title, a freedesktop icon name and a description.
struct Card {
    std::string title;
    std::string symbol;
    std::string description;
    bool operator==(const Card&) const = default;
};

struct Content {
    Shows shows = Shows::noSelection;
    std::optional<RecordItem> record;  // the one selected row, for every state from cairn on
    Card card;                         // every state but preview
};

// The first that applies: nothing or several selected; a Cairn row; a file on
// a removable drive (with a volume id) that is not mounted; a file of another
// machine; a missing file; otherwise the preview.
Content content(const std::optional<RecordItem>& selected, std::size_t selectedCount,
                const std::set<std::string>& mountedVolumeUUIDs);

// The count, " item" and an "s" unless the count is exactly 1.
std::string itemCount(std::int64_t count);

// The search's terms while the search text (spaces and tabs trimmed) has two
// characters or more, else the terms of an answer's opened source.
std::vector<std::string> highlightTerms(std::string_view searchText, const std::vector<std::string>& searchTerms,
                                        const std::vector<std::string>& citationTerms);

// A typed zoom: spaces and tabs trimmed, every "%" removed, read as a decimal
// number and held between the limits of Settings::previewZoom; absent (nothing stored) when it is no
// number or not-a-number.
std::optional<double> committedZoom(std::string_view typed);

}  // namespace PreviewPaneRules

// The full-screen viewer's choice of file and its keys.
namespace FullScreenRules {

enum class Key { up, down, left, right, pageUp, pageDown, home, end, escape, other };
enum class Action { goesOn, previousFile, nextFile, swallow, close, singlePage, twoPages };

// The file shown: the first selected row that is a file and not missing.
std::optional<RecordItem> shownRecord(const std::vector<RecordItem>& selected);
// Whether the keys act as for a paged file: decided by the file shown, so a
// missing first selection does not turn the page keys off for the PDF on screen.
bool routesAsPaged(const std::vector<RecordItem>& selected);
// What a key press does. `characters` is the text the key types, modifiers
// ignored, so Ctrl+1 acts as 1.
Action route(Key key, std::string_view characters, bool paged);
// The caption's key hint.
std::string keyHint(bool paged);

}  // namespace FullScreenRules

// The gallery's main area.
namespace GalleryRules {

enum class Area { record, severalSelected, noSelection, noResults, emptyLibrary };

// One record selected; several; some records but no single selection; no
// records after a search of two characters or more; no records at all.
Area mainArea(bool singleSelected, std::size_t selectedCount, bool recordsEmpty, std::string_view searchText);

}  // namespace GalleryRules

}  // namespace orvane
