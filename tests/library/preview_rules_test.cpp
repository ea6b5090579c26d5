/*
 * Calls the rules behind the preview pane, the full-screen view and the gallery with plain values
 * and compares their answers, so no view has to be built. A record and the search terms go into
 * the choice of preview, which answers with a kind, a link target, a passage and a locator; the
 * pane and full-screen rules take selected records and answer with a card, a key's action or a
 * layout. The link tests write real files, since a link's target is read from its text, while the
 * other tests work from names and record fields. The last test holds the extension sets, the
 * search kinds, the previews and the paging against one another, so a new extension has to fit all
 * of them.
 */
#include "library/preview_rules.h"

#include "base/text.h"
#include "extract/file_kind_table.h"
#include "extract/text_extractor.h"
#include "library/library_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// The name is not taken from the path: a record for "/d/logo.ai" is still named "Report.pdf"
// unless a second argument is given. A test whose rule reads the name must therefore pass both.
RecordItem fileAt(std::string path, std::string name = "Report.pdf") {
    RecordItem record;
    record.id = 7;
    record.path = std::move(path);
    record.name = std::move(name);
    return record;
}

// A saved link file in a temporary folder.
class LinkFiles : public ::testing::Test {
protected:
    // Runs before each test of the fixture. The process id in the folder's name keeps two test
    // runs at the same time from writing into, or deleting, each other's files.
    void SetUp() override {
        folder = fs::temp_directory_path() / ("orvane-links-" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    // GoogleTest calls this even after a failed assertion in the test body, so the folder and what
    // was written into it do not pile up. Paths returned by write() are dead from here on.
    void TearDown() override { fs::remove_all(folder); }
    // The stream is a temporary: it is flushed and closed at the end of its statement, before the
    // path is returned, so the rule that opens the file next reads the whole text. A second call
    // with the same name replaces the first file.
    std::string write(const std::string& name, const std::string& text) {
        const fs::path path = folder / name;
        std::ofstream(path) << text;
        return path.string();
    }
    // The URL is put into the XML as it stands, so it must not hold characters that need escaping
    // there, such as "&".
    static std::string webloc(const std::string& url) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>URL</key><string>" + url +
               "</string></dict></plist>\n";
    }
    // Set by SetUp for each test, as GoogleTest makes a new fixture object every time.
    fs::path folder;
};

}  // namespace

// Each extension the rules single out, with the preview it gets and whether it is paged.
TEST(PreviewChoice, EveryKindGetsThePreviewOfTheFirstRuleThatHolds) {
    struct Case {
        const char* path;
        PreviewKind kind;
        bool paged;
    };
    // The rows cover the edges of reading a name: "Scan.PDF" and "issue.CBR" show that case does
    // not matter, and "Makefile" and ".hidden" have no extension and end at the generic preview,
    // as does the unknown "zzq". Containers differ too: webm and mkv are set apart as undecodable,
    // while avi and mov are played.
    const Case cases[] = {
        {"/d/Scan.PDF", PreviewKind::pdf, true},
        {"/d/logo.ai", PreviewKind::pdf, true},
        {"/d/photo.jpg", PreviewKind::image, false},
        {"/d/icon.svg", PreviewKind::image, false},
        {"/d/readme.md", PreviewKind::markdown, true},
        {"/d/notes.markdown", PreviewKind::markdown, true},
        {"/d/analysis.ipynb", PreviewKind::markdown, true},
        {"/d/page.html", PreviewKind::webPage, false},
        {"/d/saved.webarchive", PreviewKind::webPage, false},
        {"/d/letter.txt", PreviewKind::richText, true},
        {"/d/letter.docx", PreviewKind::richText, true},
        {"/d/app.ts", PreviewKind::richText, true},
        {"/d/film.srt", PreviewKind::richText, true},
        {"/d/book.epub", PreviewKind::epub, true},
        {"/d/issue.cbz", PreviewKind::comic, true},
        {"/d/issue.CBR", PreviewKind::comic, true},
        {"/d/clip.webm", PreviewKind::undecodableMedia, false},
        {"/d/clip.mkv", PreviewKind::undecodableMedia, false},
        {"/d/clip.avi", PreviewKind::media, false},
        {"/d/clip.mov", PreviewKind::media, false},
        {"/d/song.mp3", PreviewKind::media, false},
        {"/d/Makefile", PreviewKind::generic, false},
        {"/d/archive.zzq", PreviewKind::generic, false},
        {"/d/.hidden", PreviewKind::generic, false},
    };
    for (const Case& c : cases) {
        // Adds the path to the message of either check below, which would otherwise not say which
        // row failed.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ZoomablePreview::choosePreview(fileAt(c.path), {}).kind, c.kind);
        // The paging is asked for by path alone, in a call separate from the choice above, so the
        // two answers could drift apart; the table pins both.
        EXPECT_EQ(ZoomablePreview::isPaged(c.path), c.paged);
    }
}

TEST_F(LinkFiles, ALinkWithAWebTargetGetsItsPageAndAnyOtherFallsThrough) {
    const std::string good = write("Example.webloc", webloc("https://example.org/a"));
    const std::string ftp = write("Files.webloc", webloc("ftp://example.org/pub"));
    // Cut off before the value, so there is no target to find, and the file must fall through just
    // as the one with an ftp address does.
    const std::string broken = write("Broken.webloc", "<plist><dict><key>URL</key>");
    const std::string shortcut = write("Site.url", "[InternetShortcut]\nURL=https://example.net/\n");
    // Three traps in one entry: spaces around "=" are allowed, "URL[de]" is a translated key and
    // must not be taken for "URL", and it comes first, so taking the first line that starts with
    // "URL" would give the wrong address.
    const std::string desktopLink =
        write("Docs.desktop", "[Desktop Entry]\nName=Docs\nType = Link\nURL[de]=https://example.de/\nURL=https://example.com/docs\n");
    // A launcher, a link in another group and a link to a local file are text.
    const std::string launcher = write("Editor.desktop", "[Desktop Entry]\nType=Application\nExec=editor\nURL=https://example.com/\n");
    // The entry is a link but has no URL in its own group; the one under "[Extra]" must not be
    // borrowed.
    const std::string otherGroup = write("Other.desktop", "[Desktop Entry]\nType=Link\n[Extra]\nURL=https://example.com/\n");
    // Has the right type and group, so the scheme alone rules it out.
    const std::string local = write("Local.desktop", "[Desktop Entry]\nType=Link\nURL=file:///etc/passwd\n");

    const PreviewChoice link = ZoomablePreview::choosePreview(fileAt(good), {});
    EXPECT_EQ(link.kind, PreviewKind::webLink);
    EXPECT_EQ(link.linkTarget, "https://example.org/a");
    EXPECT_FALSE(ZoomablePreview::isPaged(good));
    EXPECT_EQ(ZoomablePreview::choosePreview(fileAt(shortcut), {}).kind, PreviewKind::webLink);
    EXPECT_EQ(ZoomablePreview::choosePreview(fileAt(desktopLink), {}).linkTarget, "https://example.com/docs");
    // What a refused link falls back to depends on its extension: a .desktop file is shown as
    // text, a .webloc file below gets the generic preview. In both cases the link target must stay
    // empty.
    for (const std::string& path : {launcher, otherGroup, local}) {
        const PreviewChoice text = ZoomablePreview::choosePreview(fileAt(path), {});
        EXPECT_EQ(text.kind, PreviewKind::richText) << path;
        EXPECT_FALSE(text.linkTarget) << path;
    }
    for (const std::string& path : {ftp, broken}) {
        const PreviewChoice other = ZoomablePreview::choosePreview(fileAt(path), {});
        EXPECT_EQ(other.kind, PreviewKind::generic) << path;
        EXPECT_FALSE(other.linkTarget);
    }
}

TEST(PreviewChoice, ThePassageTravelsOnlyWithSearchTermsAndTheLocatorAlways) {
    RecordItem hit = fileAt("/d/Report.pdf");
    hit.matchSnippet = "the quarterly figures";
    hit.matchLocator = 4;
    const PreviewChoice searching = ZoomablePreview::choosePreview(hit, {"quarterly"});
    EXPECT_EQ(searching.passage, "the quarterly figures");
    EXPECT_EQ(searching.locator, 4);
    // The same record as above, so the missing terms alone make the difference: the passage is
    // dropped and the locator, 4, stays.
    const PreviewChoice browsing = ZoomablePreview::choosePreview(hit, {});
    EXPECT_FALSE(browsing.passage);
    EXPECT_EQ(browsing.locator, 4);
}

TEST(PreviewChoice, TheEmptyMatchNoteSaysWhyNothingIsHighlighted) {
    // The name is passed as well as the path because the note compares the terms with the record's
    // name.
    RecordItem record = fileAt("/d/Tax Return 2024.pdf", "Tax Return 2024.pdf");
    // Without terms nothing was searched for, so there is nothing to explain.
    EXPECT_FALSE(ZoomablePreview::emptyMatchNote(record, {}));
    EXPECT_EQ(ZoomablePreview::emptyMatchNote(record, {"tax", "return"})->text, "matched the file name");
    // All terms must be in the name: "tax" is there but "invoice" is not, and one absent term is
    // enough to lose the file-name note.
    EXPECT_EQ(ZoomablePreview::emptyMatchNote(record, {"tax", "invoice"})->text, "not in the page text");
    // Terms are compared as given against the lower-cased name.
    EXPECT_EQ(ZoomablePreview::emptyMatchNote(record, {"Tax"})->text, "not in the page text");
    record.matchKind = MatchKind::meaning;
    // "tax" is in the name and would give the file-name note, so this also shows that a match by
    // meaning is decided first.
    const auto meaning = ZoomablePreview::emptyMatchNote(record, {"tax"});
    EXPECT_EQ(meaning->text, "\u2248 related by meaning");
    EXPECT_NE(meaning->tip.find("close in meaning"), std::string::npos);
}

// What the pane shows, first rule first, for the rows that compete for it.
TEST(PreviewPaneRules, TheCardsFollowTheirOrderOfPrecedence) {
    using Shows = PreviewPaneRules::Shows;
    // Stands in for the drives connected now. It is handed to the rule, so the result does not
    // depend on the computer running the test.
    const std::set<std::string> mounted{"mounted-uuid"};
    RecordItem cairn;
    cairn.id = -3;
    cairn.name = "Trips";
    // For a Cairn the size is its number of items, not bytes: 1 reads "1 item" and 0 reads "0
    // items" in the descriptions checked below.
    cairn.size = 1;
    cairn.cairnHasContent = true;
    RecordItem emptyCairn = cairn;
    emptyCairn.size = 0;
    emptyCairn.cairnHasContent = false;
    RecordItem offline = fileAt("/media/usb/a.pdf", "a.pdf");
    offline.volumeRemovable = true;
    // Not in the mounted set, which together with the removable flag makes the record offline. The
    // records copied from this one each change a single field to see what that field decides.
    offline.volumeUUID = "gone-uuid";
    offline.volumeName = "Backup";
    RecordItem offlineMissing = offline;
    // Both cards would fit now; the offline one must win, since a file on an unplugged drive
    // cannot be found anyway.
    offlineMissing.missing = true;
    RecordItem offlineNameless = offline;
    offlineNameless.volumeName.reset();
    RecordItem removableWithoutId = offline;
    // With no id there is nothing to look up among the mounted drives, so the record is not called
    // offline and gets its ordinary preview.
    removableWithoutId.volumeUUID.reset();
    RecordItem onMountedDrive = offline;
    onMountedDrive.volumeUUID = "mounted-uuid";
    RecordItem remoteMissing = fileAt("/home/other/a.pdf", "a.pdf");
    remoteMissing.remoteDevice = "Studio";
    remoteMissing.remoteIcon = "desktopcomputer";  // the other computer's name for its kind
    // Would also fit the missing card, but the other computer's card comes first.
    remoteMissing.missing = true;
    RecordItem missing = fileAt("/d/a.pdf", "a.pdf");
    missing.missing = true;

    struct Case {
        const char* name;
        std::optional<RecordItem> selected;
        // Passed apart from the record because "nothing" and "two rows" both come without one; 0
        // or 2 is what separates their cards.
        std::size_t count;
        Shows shows;
        std::string title;
    };
    const Case cases[] = {
        {"nothing", std::nullopt, 0, Shows::noSelection, "No Selection"},
        {"two rows", std::nullopt, 2, Shows::severalSelected, "2 documents selected"},
        {"a Cairn", cairn, 1, Shows::cairn, "Trips"},
        {"a drive not connected", offline, 1, Shows::offline, "On Backup"},
        {"missing on a drive not connected", offlineMissing, 1, Shows::offline, "On Backup"},
        {"a nameless drive", offlineNameless, 1, Shows::offline, "On the drive"},
        {"removable without an id", removableWithoutId, 1, Shows::preview, ""},
        {"on a mounted drive", onMountedDrive, 1, Shows::preview, ""},
        {"another computer's missing file", remoteMissing, 1, Shows::remote, "On Studio"},
        {"missing", missing, 1, Shows::missing, "Original File Is Missing"},
        {"present", fileAt("/d/a.pdf"), 1, Shows::preview, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = PreviewPaneRules::content(c.selected, c.count, mounted);
        EXPECT_EQ(content.shows, c.shows);
        // An empty title in the table means the row shows a preview and its card is not checked.
        if (!c.title.empty()) {
            EXPECT_EQ(content.card.title, c.title);
        }
        // The record is handed back whichever card is shown, and is absent just when none was
        // passed in.
        EXPECT_EQ(content.record.has_value(), c.selected.has_value());
    }
    EXPECT_EQ(PreviewPaneRules::content(cairn, 1, mounted).card.description, "1 item \u2014 double-click to open");
    EXPECT_EQ(PreviewPaneRules::content(cairn, 1, mounted).card.symbol, "hexagon.fill");
    EXPECT_EQ(PreviewPaneRules::content(emptyCairn, 1, mounted).card.description, "0 items \u2014 double-click to open");
    EXPECT_EQ(PreviewPaneRules::content(emptyCairn, 1, mounted).card.symbol, "hexagon");
    // The other computer's icon name, "desktopcomputer", is translated into one for this desktop
    // rather than passed through.
    EXPECT_EQ(PreviewPaneRules::content(remoteMissing, 1, mounted).card.symbol, "computer-symbolic");
    // Searching backwards from position 0 can match at the start alone, so 0 means that the
    // description begins with this text.
    EXPECT_EQ(PreviewPaneRules::content(missing, 1, mounted).card.description.rfind("\u201Ca.pdf\u201D isn't where", 0), 0u);
}

TEST(PreviewPaneRules, ASearchOfTwoCharactersWinsOverAnAnswersHighlights) {
    const std::vector<std::string> search{"tax"}, cited{"refund"};
    EXPECT_EQ(PreviewPaneRules::highlightTerms("ta", search, cited), search);
    EXPECT_EQ(PreviewPaneRules::highlightTerms("t", search, cited), cited);
    // Five characters as typed but one after trimming, so the cited terms win: the length is
    // counted without the surrounding whitespace.
    EXPECT_EQ(PreviewPaneRules::highlightTerms(" \tt  ", search, cited), cited);
    EXPECT_EQ(PreviewPaneRules::highlightTerms("", search, cited), cited);
}

TEST(PreviewPaneRules, ATypedZoomIsReadHeldBetweenItsLimitsOrIgnored) {
    struct Case {
        const char* typed;
        // Absent means the text is ignored, which differs from a number beyond the limits: that
        // one is held at 10 or 200.
        std::optional<double> stored;
    };
    // Percent signs are dropped wherever they stand, so "%%80" gives 80, and outer spaces go too:
    // " 7 " is read as 7 and raised to 10. Infinity is a number beyond the limit and becomes 200,
    // but "nan" has no place between the limits and is refused. The whole text must be a number,
    // so "15 0" and "150px" are refused instead of being read as 15 or 150.
    const Case cases[] = {
        {"150%", 150},   {" 7 ", 10},   {"500", 200},      {"10", 10},    {"12.5", 12.5},
        {"%%80", 80},    {"1e2", 100},  {"inf", 200},      {"-inf", 10},  {"-40", 10},
        {"abc", std::nullopt}, {"nan", std::nullopt}, {"", std::nullopt}, {"%", std::nullopt},
        {"15 0", std::nullopt}, {"150px", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(PreviewPaneRules::committedZoom(c.typed), c.stored) << c.typed;
}

TEST(FullScreenRules, KeysStepFilesOrGoOnToThePagesByWhatIsShown) {
    using Key = FullScreenRules::Key;
    using Action = FullScreenRules::Action;
    struct Case {
        Key key;
        const char* text;
        Action paged;
        Action flat;
    };
    // Up and down change the file in both layouts. Left, right and space are left to the pages of
    // a paged preview and step files in a flat one. The page keys, home and end have nothing to
    // move in a flat preview and are swallowed there, while an unknown key such as "x" goes on in
    // both. Space and the digits arrive as text under Key::other, so the text has to be looked at
    // as well as the key.
    const Case cases[] = {
        {Key::up, "", Action::previousFile, Action::previousFile},
        {Key::down, "", Action::nextFile, Action::nextFile},
        {Key::left, "", Action::goesOn, Action::previousFile},
        {Key::right, "", Action::goesOn, Action::nextFile},
        {Key::pageUp, "", Action::goesOn, Action::swallow},
        {Key::pageDown, "", Action::goesOn, Action::swallow},
        {Key::home, "", Action::goesOn, Action::swallow},
        {Key::end, "", Action::goesOn, Action::swallow},
        {Key::escape, "", Action::close, Action::close},
        {Key::other, " ", Action::goesOn, Action::nextFile},
        {Key::other, "1", Action::singlePage, Action::singlePage},
        {Key::other, "2", Action::twoPages, Action::twoPages},
        {Key::other, "x", Action::goesOn, Action::goesOn},
        {Key::other, "", Action::goesOn, Action::goesOn},
    };
    for (const Case& c : cases) {
        // The key is a scoped enum without a printed form, so its number is shown together with
        // the text, which alone tells the Key::other rows apart.
        SCOPED_TRACE(std::string("key ") + std::to_string(int(c.key)) + " '" + c.text + "'");
        EXPECT_EQ(FullScreenRules::route(c.key, c.text, true), c.paged);
        EXPECT_EQ(FullScreenRules::route(c.key, c.text, false), c.flat);
    }
    EXPECT_NE(FullScreenRules::keyHint(true).find("pages"), std::string::npos);
    EXPECT_EQ(FullScreenRules::keyHint(false).find("pages"), std::string::npos);
}

TEST(FullScreenRules, TheFileShownDecidesEvenBehindAMissingFirstSelection) {
    RecordItem cairn;
    cairn.id = -2;
    // A flat kind, placed before the PDF: if the first selected file decided the routing, the keys
    // would act as for a picture.
    RecordItem missingPhoto = fileAt("/d/gone.jpg", "gone.jpg");
    missingPhoto.missing = true;
    missingPhoto.id = 1;
    RecordItem pdf = fileAt("/d/Report.pdf");
    pdf.id = 2;
    const std::vector<RecordItem> selection{cairn, missingPhoto, pdf};
    ASSERT_TRUE(FullScreenRules::shownRecord(selection));
    // Id 2 is the PDF: the Cairn and the missing photo are passed over in the order of the
    // selection.
    EXPECT_EQ(FullScreenRules::shownRecord(selection)->id, 2);
    EXPECT_TRUE(FullScreenRules::routesAsPaged(selection));
    EXPECT_FALSE(FullScreenRules::shownRecord({cairn, missingPhoto}));
    // With no file left to show there are no pages to send keys to, so the routing falls back to
    // flat.
    EXPECT_FALSE(FullScreenRules::routesAsPaged({cairn, missingPhoto}));
}

TEST(GalleryRules, TheMainAreaShowsTheFirstStateThatHolds) {
    using Area = GalleryRules::Area;
    EXPECT_EQ(GalleryRules::mainArea(true, 1, false, ""), Area::record);
    EXPECT_EQ(GalleryRules::mainArea(false, 2, false, ""), Area::severalSelected);
    EXPECT_EQ(GalleryRules::mainArea(false, 0, false, ""), Area::noSelection);
    EXPECT_EQ(GalleryRules::mainArea(false, 0, true, ""), Area::emptyLibrary);
    // One character does not count as a search yet, so the area is the same as with no text at
    // all; " ab " below has two after trimming and becomes a search without results.
    EXPECT_EQ(GalleryRules::mainArea(false, 0, true, "x"), Area::emptyLibrary);
    EXPECT_EQ(GalleryRules::mainArea(false, 0, true, " ab "), Area::noResults);
}

// The file-kind table: every rule that tells a file's kind from its name reads it,
// so what a reader reads, the search files under the matching kind and the preview
// shows as the same thing, laid out as pages exactly when the preview is paged.
TEST(FileKindTableTest, TheReadersThePreviewsAndTheKindFilterAgree) {
    using K = FileKindFilter;
    using P = PreviewKind;
    struct Family {
        const char* name;
        // Points at the set the reader itself uses rather than a copied list, so an extension
        // added there is tested here without a change to this table.
        const ExtensionSet* read;
        std::optional<K> kind;  // absent: the family has no kind of its own
        // The previews allowed to the family, not ones that must all occur: plain text may be
        // shown as rich text or, for extensions such as "md", as Markdown.
        std::set<P> previews;
    };
    const Family families[] = {
        {"pictures", &TextExtractor::imageExtensions(), K::image, {P::image}},
        {"sound", &TextExtractor::audioExtensions(), K::audio, {P::media}},
        {"video", &TextExtractor::videoExtensions(), K::video, {P::media, P::undecodableMedia}},
        {"PDF pages", &TextExtractor::pdfExtensions(), std::nullopt, {P::pdf}},
        {"word processing", &TextExtractor::richTextExtensions(), K::word, {P::richText}},
        {"plain text", &TextExtractor::plainTextExtensions(), K::text, {P::richText, P::markdown}},
        {"archives", &DocumentReaders::archiveExtensions(), K::archive, {P::generic}},
        {"comic books", &ComicArchive::extensions(), std::nullopt, {P::comic}},
        {"e-books", &TextExtractor::epubExtensions(), std::nullopt, {P::epub}},
        {"subtitles", &DocumentReaders::subtitleExtensions(), std::nullopt, {P::richText}},
    };
    // The kinds laid out as pages. A new paged kind must be added here, or the last check in the
    // loop fails for its extensions.
    const std::set<P> paged = {P::pdf, P::markdown, P::richText, P::epub, P::comic};
    for (const Family& family : families) {
        // An empty set would let the loop below pass without checking anything.
        ASSERT_FALSE(family.read->empty()) << family.name;
        for (const std::string& ext : *family.read) {
            // Made up from the extension, so the answers have to come from the name and not from a
            // file's content.
            const std::string path = "/nowhere/file." + ext;
            if (family.kind) {
                EXPECT_EQ(FileKinds::category(ext), family.kind) << family.name << ": " << ext;
            }
            const P shown = ZoomablePreview::choosePreview(fileAt(path), {}).kind;
            EXPECT_TRUE(family.previews.contains(shown)) << family.name << ": " << ext;
            // Compared with the kind just chosen, so it fails both when a paged kind is not
            // reported as paged and when a flat one is.
            EXPECT_EQ(ZoomablePreview::isPaged(path), paged.contains(shown)) << family.name << ": " << ext;
        }
    }
    // The table names each extension once, in lower case, under a kind the search knows.
    std::set<std::string_view> named;
    for (const auto& row : FileKindTable::rows()) {
        // A row may leave its kind empty; a kind that is given must be one the search can turn
        // into a filter.
        if (!row.entry.kind.empty()) {
            EXPECT_TRUE(FileKinds::fromRaw(row.entry.kind)) << row.entry.kind;
        }
        for (std::string_view ext : row.extensions) {
            // The set is shared by all rows, so an extension repeated in another row is caught as
            // well as one repeated within its own.
            EXPECT_TRUE(named.insert(ext).second) << ext << " is named twice";
            EXPECT_EQ(lowercased(ext), ext);
        }
    }
    // "ts" is TypeScript as often as a transport stream: code, shown as text; any case of a text name is text.
    EXPECT_EQ(FileKinds::category("ts"), K::code);
    EXPECT_EQ(ZoomablePreview::choosePreview(fileAt("/nowhere/app.ts"), {}).kind, P::richText);
    EXPECT_TRUE(DocumentReaders::isTextLike("Dockerfile"));
    EXPECT_FALSE(DocumentReaders::isTextLike("mp3"));
}
