// The rules of the suites that drive the windows: what the broken-files run
// counts as unreadable and as a hostile link, each shown catching its fault.

#include "app/undo_manager.h"
#include "base/key_value_store.h"
#include "base/manual_executor.h"
#include "base/temporary_files.h"
#include "extract/web_link.h"
#include "selftest/qa_accessibility.h"
#include "selftest/qa_docs.h"
#include "selftest/qa_info.h"
#include "ui/help/help_library.h"
#include "ui/shell/menu_commands.h"

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Builds a section from label and value pairs; the label fills the first two fields of each row,
// so a test that needs them to differ cannot use this helper.
InfoSection section(std::string title, std::vector<std::pair<std::string, std::string>> rows) {
    InfoSection made;
    made.title = std::move(title);
    for (auto& [label, value] : rows) made.rows.push_back({label, label, value});
    return made;
}

// Two kinds of nothing are kept apart: no value means the inspection did not come back, while an
// empty list means it came back with no sections. Each has its own message.
TEST(BrokenFilesRun, EveryUnreadableCardOrRowIsOneFinding) {
    const std::string label = "a zero-byte video";
    // Blanks count as missing, including a no-break space in a title or a tab as a label. An
    // unlabelled row is identified by its value, cut to forty characters, so "past forty" ends at
    // "past fort". Raw values are reported row by row, so one section can give three findings, and
    // "vanilla", which contains the letters nil, is among them.
    const struct {
        std::optional<std::vector<InfoSection>> sections;
        std::vector<std::string> expected;
    } cases[] = {
        {std::nullopt,
         {"inspecting a zero-byte video never returned — clicking that row leaves the Info sidebar empty for ever, "
          "with nothing to say why"}},
        {std::vector<InfoSection>{},
         {"inspecting a zero-byte video produced no information at all, not even a name or a size"}},
        {std::vector{section("File", {{"Size", "Zero bytes"}, {"Kind", "MPEG-4 Video"}})}, {}},
        {std::vector{section(" \u00a0", {{"Size", "12 KB"}})}, {"a zero-byte video: a section with no title"}},
        {std::vector{section("File", {{"\t", "a very long value that goes on past forty characters"}})},
         {"a zero-byte video: a row with no label, showing “a very long value that goes on past fort”"}},
        {std::vector{section("File", {{"Codec", "Optional(\"h264\")"}, {"Album", "(null)"}, {"Title", "vanilla"}})},
         {"a zero-byte video: the row “Codec” shows raw C++ — “Optional(\"h264\")”",
          "a zero-byte video: the row “Album” shows raw C++ — “(null)”",
          "a zero-byte video: the row “Title” shows raw C++ — “vanilla”"}},
        {std::vector{section("File", {{"Where", "~/one\nline"}})},
         {"a zero-byte video: the row “Where” contains a newline and will break its line"}},
    };
    for (const auto& c : cases) EXPECT_EQ(QAInfo::judgeSections(label, c.sections), c.expected);
}

TEST(BrokenFilesRun, HostileShortcutsGiveNoTargetAndAnOrdinaryOneDoes) {
    PrivateFolder scratch("orvane-broken-files-");
    const fs::path root = scratch.path();
    // The empty second argument stands for having no recording; the fixtures are written under
    // root, and the returned list describes them for linkFindings.
    const auto cases = QAInfo::writeFixtures(root, {});
    ASSERT_EQ(cases.size(), 13u);  // no recording: the two recording cases are left out
    EXPECT_EQ(cases.back().name, "dangling.md");
    // is_symlink looks at the link itself. A check that follows it, such as exists, would say
    // false here because the target is missing.
    EXPECT_TRUE(fs::is_symlink(root / "dangling.md"));
    EXPECT_EQ(fs::file_size(root / "random.mov"), 8192u);

    // The application's own resolver is the reference: it must turn down the hostile shortcuts and
    // still resolve the ordinary one, or this list would not be empty.
    EXPECT_EQ(QAInfo::linkFindings(root, cases, WebLink::target), std::vector<std::string>{});

    // A resolver that takes whatever a shortcut names is caught three times over.
    const auto credulous = [](const std::string& path) -> std::optional<std::string> {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        // Only the first line is looked at, and a file that does not begin with "URL=" gives no
        // target. That keeps this resolver quiet on files that are not shortcuts, so the findings
        // below come from the hostile shortcuts alone.
        if (!line.starts_with("URL=")) return std::nullopt;
        return line.substr(4);
    };
    // The ordinary https shortcut resolves here as well and adds no finding, because its target is
    // the kind that may be loaded.
    EXPECT_EQ(QAInfo::linkFindings(root, cases, credulous),
              (std::vector<std::string>{
                  "a .url shortcut naming javascript resolves to a target Orvane will load (javascript) — a file in "
                  "the library should not be able to choose what the app fetches",
                  "a .url shortcut naming a local file resolves to a target Orvane will load (file) — a file in the "
                  "library should not be able to choose what the app fetches",
                  "a .url shortcut naming a custom app scheme resolves to a target Orvane will load (someapp) — a "
                  "file in the library should not be able to choose what the app fetches"}));

    // One that resolves nothing loses the ordinary web preview; one that
    // resolves everything finds links in files that are no shortcuts.
    const auto nothing = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_EQ(QAInfo::linkFindings(root, cases, nothing),
              std::vector<std::string>{"an ordinary https web shortcut no longer previews at all"});
    const auto everything = [](const std::string&) -> std::optional<std::string> { return "https://example.org/"; };
    const auto found = QAInfo::linkFindings(root, cases, everything);
    // The 13 cases and three more, as many as there are hostile shortcuts, make 16. The ordinary
    // shortcut adds none, since resolving is what is wanted of it.
    ASSERT_EQ(found.size(), cases.size() + 3);
    EXPECT_EQ(found.front(),
              "a zero-byte video: the preview resolved a link target (https://example.org/) from a file that is not "
              "a shortcut");
}

// Makes an article of one paragraph whose title doubles as its id. The id has to be copied first,
// because the title is moved from on the line after.
HelpArticle article(std::string title, std::string paragraph) {
    HelpArticle made;
    made.id = title;
    made.title = std::move(title);
    made.blocks.push_back({HelpBlock::Kind::paragraph, std::move(paragraph), {}, {}});
    return made;
}

TEST(HelpAgainstTheApp, ShortcutsAreReadInTheOneNotation) {
    // Modifiers are put in one order, so Shift+Ctrl+N becomes Ctrl+Shift+N, and Delete becomes
    // Del. Repeats are kept: Ctrl+Delete and Ctrl+Del give two entries. The lower-case spelling
    // gives none, which is why its row expects a single entry. A comma, an equals sign or a minus
    // can be the key itself, but a key name must end where the word ends: Ctrl+Deleted is not read
    // as Ctrl+Delete, nor F9x as F9.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"Choose File ▸ New Cairn (`Ctrl+Shift+N`).", {"Ctrl+Shift+N"}},
        {"Ctrl+1 / Ctrl+2 / Ctrl+3", {"Ctrl+1", "Ctrl+2", "Ctrl+3"}},
        {"`Ctrl+=` and `Ctrl+-` make icons bigger", {"Ctrl+=", "Ctrl+-"}},
        {"Ctrl+, Settings", {"Ctrl+,"}},
        {"shift+ctrl+n, Shift+Ctrl+N", {"Ctrl+Shift+N"}},
        {"Ctrl+Delete or Ctrl+Del", {"Ctrl+Del", "Ctrl+Del"}},
        {"Show Sidebar (F9), then F1 for Help", {"F9", "F1"}},
        {"`Ctrl`-click, Ctrl+click, Ctrl+Deleted, Ctrl+ N, F9x, iF9, AF1", {}},
        {"Ctrl+Alt+Esc and Ctrl+Return", {"Ctrl+Alt+Esc", "Ctrl+Return"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(QADocs::combos(text), expected) << text;
}

TEST(HelpAgainstTheApp, FormatsAreTheWordsAfterADot) {
    // A word with a digit is passed over whole: .mp4 is not cut to "mp", nor .html5 to "html".
    // Capitals give nothing either, and the dot may stand inside a file name, as in notes.md. The
    // result is a set, so order and repeats in the text do not matter.
    const std::pair<std::string, std::set<std::string>> cases[] = {
        {"Books in .epub and .mobi", {"epub", "mobi"}},
        {"video in .mp4, e.g. a clip, or .html5 pages", {}},
        {"kept in ~/.local/share/Orvane at example.com. The end.", {}},
        {"notes.md and a.IPYNB", {"md"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(QADocs::formatClaims(text), expected) << text;
}

TEST(HelpAgainstTheApp, AShortcutNoMenuCarriesIsOneFindingUnderTheFirstArticle) {
    QMenuBar bar;
    QMenu* file = bar.addMenu("&File");
    // The ampersand marks the mnemonic letter in Qt; the title checked below is without it, as a
    // reader would see it.
    file->addAction("New &Cairn")->setShortcut(QKeySequence("Ctrl+Shift+N"));
    file->addSeparator();
    // A shortcut on a menu six levels down is out of reach.
    QMenu* deep = file;
    // File is the first level, so the loop ends with deep at the sixth. Ctrl+K is therefore absent
    // from the list that menuItems returns, and the Help's mention of it becomes a finding.
    for (int level = 2; level <= 6; ++level) deep = deep->addMenu("Level " + QString::number(level));
    deep->addAction("Buried")->setShortcut(QKeySequence("Ctrl+K"));
    const auto menus = menuItems(bar);
    // Entry 0 is the File menu itself, so its first command is at index 1.
    EXPECT_EQ(menus[1].title, "New Cairn");
    EXPECT_EQ(menus[1].parentPath, "File");
    EXPECT_EQ(menus[1].shortcuts, std::vector<std::string>{"Ctrl+Shift+N"});

    const std::vector<HelpArticle> articles = {
        article("Cairns", "Press `Ctrl+Shift+N`, or Ctrl+J to jump."),
        article("Jumping", "Ctrl+J again."),
        article("Deep", "Ctrl+K, and the drop shelf on Ctrl+Alt+B."),
    };
    int claimed = 0;
    // Ctrl+J is named in two articles but reported once, under the first. Ctrl+Alt+B gives no
    // finding although no menu here carries it.
    EXPECT_EQ(QADocs::shortcutFindings(articles, menus, claimed),
              (std::vector<std::string>{
                  "Help (“Cairns”) tells the reader to press Ctrl+J, and no menu command has that shortcut — following "
                  "the instructions does nothing",
                  "Help (“Deep”) tells the reader to press Ctrl+K, and no menu command has that shortcut — following "
                  "the instructions does nothing"}));
    // Mentions are counted, not distinct shortcuts: two in the first article, one in the second
    // and two in the third, so Ctrl+J counts twice and the ones without a finding count too.
    EXPECT_EQ(claimed, 5);

    claimed = 0;
    // With no menus to compare against, a single finding replaces the one per shortcut that would
    // otherwise blame the Help for an empty menu bar.
    EXPECT_EQ(QADocs::shortcutFindings(articles, {}, claimed),
              std::vector<std::string>{
                  "the menu bar reported no keyboard shortcuts at all, so the Help cannot be checked"});
}

TEST(HelpAgainstTheApp, AMenuPathThatLeadsNowhereIsAFinding) {
    QMenuBar bar;
    QMenu* file = bar.addMenu("&File");
    file->addAction("Remove from Orvane");
    file->addAction("Add Files and Folders\u2026");
    QMenu* view = bar.addMenu("&View");
    view->addAction("Show Sidebar");
    view->addMenu("Sort By")->addAction("Name");
    const auto menus = menuItems(bar);
    // The flag says whether the path leads to an item. Prose may follow the item's name, as in
    // "Remove from Orvane (`Del`) stops tracking it", but the name must match whole: "Show
    // Sidebars" does not pass for "Show Sidebar". A deeper path is followed to its end, so Sort By
    // being there does not excuse Kind.
    const std::pair<std::string, bool> cases[] = {
        {"File \u25b8 Remove from Orvane (`Del`) stops tracking it.", true},
        {"Choose **File \u25b8 Add Files and Folders\u2026** or drop them.", true},
        {"View \u25b8 Sort By \u25b8 Name, or View \u25b8 Show Sidebar.", true},
        {"Edit \u25b8 Remove from Orvane (`Del`) stops tracking it.", true},  // no Edit menu here: not a path
        {"File \u25b8 Remove from Library", false},
        {"View \u25b8 Show Sidebars", false},
        {"View \u25b8 Sort By \u25b8 Kind", false},
    };
    for (const auto& [text, leads] : cases) {
        EXPECT_EQ(QADocs::menuPathFindings({article("Paths", text)}, menus).empty(), leads) << text;
    }
    // The path quoted in the finding stops before the bracketed key, so the message names only the
    // menu and the item looked for.
    EXPECT_EQ(QADocs::menuPathFindings({article("Removing", "File \u25b8 Remove from Library (`Del`).")}, menus),
              std::vector<std::string>{"Help (\u201cRemoving\u201d) sends the reader to \u201cFile \u25b8 Remove from "
                                       "Library\u201d, and the File menu has no such item"});
    // Both articles mention a filled hexagon; only the one that ties it to being connected is
    // reported, and the one that says the Cairn holds files passes.
    EXPECT_EQ(QADocs::hexagonFindings({article("Linked", "A connected Cairn is drawn with a filled hexagon."),
                                       article("Cairns", "A filled hexagon: the Cairn holds files.")}),
              std::vector<std::string>{"Help (\u201cLinked\u201d) says \u201cA connected Cairn is drawn with a filled "
                                       "hexagon.\u201d, and the sidebar fills a Cairn's hexagon only when the Cairn "
                                       "holds files or Cairns"});
}

// The Help as shipped against the menu bar and the settings panes the
// application builds: every path it names leads to its item.
TEST(HelpAgainstTheApp, EveryMenuPathOfTheHelpLeadsToItsItem) {
    MemoryKeyValueStore settings;
    ManualExecutor loop;
    // The order of these locals matters: undo is built on loop, and commands on settings and undo.
    // Locals are destroyed in reverse, so what is used outlives its user.
    UndoCenter undo(loop);
    MenuCommands commands(settings, undo, nullptr, MenuCommands::Hooks{});
    // Without a parent no other widget deletes the bar, so the unique_ptr owns it; being declared
    // last of these objects, it also goes before commands.
    std::unique_ptr<QMenuBar> bar(commands.createMenuBar(nullptr));
    std::vector<MenuItemFacts> menus = menuItems(*bar);
    // The settings panes are added in the form of menu items, so that one lookup serves paths
    // through the menus and paths through the settings.
    for (MenuItemFacts& pane : QADocs::settingsPanesAsMenu()) menus.push_back(std::move(pane));
    // The real articles and the real titles meet here, so renaming a menu item, or a pane the Help
    // names, fails this test until the Help's text follows.
    EXPECT_EQ(QADocs::menuPathFindings(HelpLibrary::articles(), menus), std::vector<std::string>{});
    EXPECT_EQ(QADocs::hexagonFindings(HelpLibrary::articles()), std::vector<std::string>{});
}

TEST(HelpAgainstTheApp, FormatsTheExtractorCannotReadAreOneFinding) {
    EXPECT_EQ(QADocs::formatFindings({article("Formats", "Reads .epub, .docx, .md, .heic, .mkv and .url")},
                                     QADocs::extractorReads),
              std::vector<std::string>{});
    EXPECT_EQ(QADocs::formatFindings({article("Formats", "Reads .mobi")}, QADocs::extractorReads),
              std::vector<std::string>{
                  "the Help names mobi among the things Orvane can read, and the extractor does not handle it"});
    // Unreadable formats from all the articles are gathered into one finding and sorted: mobi
    // comes before zzzz although the article naming it is second. The wording changes from "it" to
    // "them" with more than one.
    EXPECT_EQ(QADocs::formatFindings({article("A", "Reads .zzzz"), article("B", "and .mobi")}, QADocs::extractorReads),
              std::vector<std::string>{"the Help names mobi, zzzz among the things Orvane can read, and the "
                                       "extractor does not handle them"});
}

TEST(AccessibilityCrawl, AnIconOnlyButtonWithoutANameIsExactlyOneFinding) {
    QWidget window;
    window.setWindowTitle("Library");
    auto* layout = new QVBoxLayout(&window);
    auto* bare = new QToolButton(&window);  // an icon and nothing else
    bare->setIcon(QIcon::fromTheme("list-add-symbolic"));
    bare->setObjectName("addCairn");
    layout->addWidget(bare);
    auto* spaces = new QToolButton(&window);
    spaces->setAccessibleName(" \n ");  // a name of blanks is none
    layout->addWidget(spaces);
    auto* tipped = new QToolButton(&window);
    // A tool tip is enough for a name, so this button gives no finding.
    tipped->setToolTip("New Cairn");
    layout->addWidget(tipped);
    auto* named = new QToolButton(&window);
    named->setAccessibleName("Remove");
    layout->addWidget(named);
    auto* labelled = new QLineEdit(&window);
    auto* label = new QLabel("Search:", &window);
    // The buddy link is what gives the line edit its name: the label's text is taken for it,
    // though the field has none of its own.
    label->setBuddy(labelled);
    layout->addWidget(label);
    layout->addWidget(labelled);
    layout->addWidget(new QLabel(&window));  // unnamed, but nothing to press
    auto* hiddenButton = new QToolButton(&window);
    // Hidden explicitly, the button stays hidden when the window is shown, and a control nobody
    // can reach is not reported.
    hiddenButton->hide();
    layout->addWidget(hiddenButton);
    layout->addWidget(new QScrollBar(&window));  // its arrows are the bar's own
    // Child widgets become visible only with their window, so showing it has to come before the
    // crawl.
    window.show();

    QAccessible::setActive(true);
    QAAccessibility crawl(SelfTest::SuiteServices{}, nullptr, nullptr);
    crawl.crawlWindow(window, "All Files");
    crawl.crawlWindow(window, "the Inbox");  // met again, not reported again
    // The two are the bare button and the one named with blanks. The second crawl walks the same
    // widgets under another name and adds nothing, so both findings keep "All Files" as the place
    // first seen.
    ASSERT_EQ(crawl.findings().size(), 2u) << ::testing::PrintToString(crawl.findings());
    EXPECT_TRUE(crawl.findings()[0].starts_with("a button with no name, in Library → the window itself — ")) << crawl.findings()[0];
    EXPECT_TRUE(crawl.findings()[0].ends_with("[first seen in All Files, id: addCairn] — a screen reader announces it "
                                             "as just “button”"))
        << crawl.findings()[0];
    // This button has no object name, so the bracket closes right after the place, with no id part
    // as in the first finding.
    EXPECT_TRUE(crawl.findings()[1].find("[first seen in All Files]") != std::string::npos);
    EXPECT_GT(crawl.census().at("StaticText"), 0);
}

TEST(AccessibilityCrawl, MenuItemsWithoutTitlesOrSharingAShortcutAreFound) {
    // Each entry gives the parent's path, the title, whether it is a menu, and its shortcuts. The
    // File menu has an empty parent path because it sits on the bar itself.
    std::vector<MenuItemFacts> items = {
        {"", "File", true, {}},
        {"File", "New Cairn", false, {"Ctrl+Shift+N"}},
        {"File", "New Tag", false, {"Ctrl+Shift+N"}},
        {"File", "Open", false, {"Ctrl+O"}},
        {"File", "Open Again", false, {"Ctrl+Shift+O"}},  // the same key, other modifiers: no clash
        {"File", "  ", false, {}},
    };
    // Missing titles are reported before clashes, although the item with the blank title is last
    // in the list. A shared shortcut is one finding with a count, not one for each item that
    // carries it.
    EXPECT_EQ(QAAccessibility::menuFindings(items),
              (std::vector<std::string>{"a menu item under “File” has no title",
                                        "the keyboard shortcut “Ctrl+Shift+N” is assigned to 2 different menu items — "
                                        "only one of them can ever fire"}));
}

}  // namespace
}  // namespace orvane
