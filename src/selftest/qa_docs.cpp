/*
 * Holds the Help articles against the running application and reports promises the application
 * does not keep. After the window has had time to build its menus, `run` flattens the menu bar
 * into a list of `MenuItemFacts`. The finding functions then pull shortcuts, menu paths, a
 * statement about the sidebar and file formats out of the article texts and look them up in that
 * list or ask the extractor. The finding functions take the articles as arguments and return
 * sentences, so they can be used without a window; only `run` touches the live application.
 */
#include "selftest/qa_docs.h"

#include "extract/text_extractor.h"
#include "ui/help/help_library.h"
#include "ui/settings/settings_panes.h"
#include "ui/shell/application.h"
#include "ui/window/main_window_view.h"

#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <array>
#include <chrono>

namespace orvane {

namespace {

using namespace std::chrono_literals;

// The launched window is given this long to build its menus.
constexpr auto kSettle = 3s;

// Shortcuts the Help names that are no menu command's by design: the drop
// shelf's hot key works system-wide, outside the application, and is a
// setting; F2 renames in place in the file views and the sidebar, the views'
// own key as Return and Esc are.
constexpr std::array<std::string_view, 2> kExempt = {"Ctrl+Alt+B", "F2"};

constexpr std::array<std::string_view, 4> kModifiers = {"Ctrl", "Alt", "Shift", "Meta"};
// Longer names first, so that "Delete" is not read as "Del" and then "ete".
constexpr std::array<std::string_view, 18> kNamedKeys = {
    "Backspace", "Delete", "Del", "Return", "Enter", "Escape", "Esc", "Space", "Tab",
    "PgUp", "PgDown", "Home", "End", "Insert", "Up", "Down", "Left", "Right"};
// Since "+" is itself a key, "Ctrl++" reads as the modifier "Ctrl+" followed by the key "+".
constexpr std::string_view kPunctuationKeys = "+-=,.";
// Words after a dot that name no format.
constexpr std::array<std::string_view, 9> kNoFormats = {"com", "org", "net", "io", "app", "the", "and", "it", "is"};

// Knows ASCII only, so the bytes of curly quotes, arrows and accented letters count as the end of
// a word.
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool alnumAt(std::string_view text, std::size_t at) { return at < text.size() && isAlnum(text[at]); }

// The length of a function key's name at `at` ("F9", "F12"), or 0.
std::size_t functionKeyAt(std::string_view text, std::size_t at) {
    // Takes an "F" and one or two digits that end the word. "F12" gives 3, while "F123" and "F1x"
    // give 0 because a letter or digit follows. The number must lie between 1 and 35, the range of
    // Qt's function keys, so "F0" and "F36" give 0 too.
    if (at >= text.size() || text[at] != 'F' || !(at + 1 < text.size() && isDigit(text[at + 1]))) return 0;
    std::size_t end = at + 1;
    while (end < text.size() && isDigit(text[end]) && end - at <= 2) ++end;
    if (alnumAt(text, end)) return 0;
    const int number = std::stoi(std::string(text.substr(at + 1, end - at - 1)));
    return number >= 1 && number <= 35 ? end - at : 0;
}

// The length of the key at `at`, or 0 when none stands there.
std::size_t keyAt(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    for (const auto name : kNamedKeys) {
        // The name has to end the word, otherwise "Up" would be found in "Upper".
        if (text.substr(at).starts_with(name) && !alnumAt(text, at + name.size())) return name.size();
    }
    if (const auto length = functionKeyAt(text, at)) return length;
    // A letter or digit is a key only when it stands alone: the "S" of "Ctrl+S" gives 1, the "c"
    // of "Ctrl+click" gives 0.
    if (isAlnum(text[at])) return alnumAt(text, at + 1) ? 0 : 1;
    return kPunctuationKeys.find(text[at]) != std::string_view::npos ? 1 : 0;
}

// The length of "Ctrl+" and the like at `at`, or 0.
std::size_t modifierAt(std::string_view text, std::size_t at) {
    // The returned length includes the plus sign, so "Ctrl+" gives 5, and a "Ctrl" without a plus
    // gives 0. The caller can therefore add up lengths to step over a chain of modifiers.
    for (const auto name : kModifiers) {
        if (text.substr(at).starts_with(name) && at + name.size() < text.size() && text[at + name.size()] == '+') {
            return name.size() + 1;
        }
    }
    return 0;
}

// Parsing and printing again brings Help and menus to one spelling, so they can be compared as
// strings: "Shift+Ctrl+A" becomes "Ctrl+Shift+A".
std::string portable(std::string_view keys) {
    return QKeySequence::fromString(QString::fromUtf8(keys.data(), static_cast<qsizetype>(keys.size())),
                                    QKeySequence::PortableText)
        .toString(QKeySequence::PortableText)
        .toStdString();
}

// A single "&" marks the mnemonic letter and is dropped; a doubled one stands for a real
// ampersand. "&File" becomes "File" and "Save && Close" becomes "Save & Close".
std::string withoutMnemonics(const QString& text) {
    std::string plain;
    const std::string raw = text.toStdString();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '&') {
            if (i + 1 < raw.size() && raw[i + 1] == '&') plain.push_back('&'), ++i;
            continue;
        }
        plain.push_back(raw[i]);
    }
    return plain;
}

// Lists each item before the items of its submenu, with `parentPath` naming the menus above it.
// `depth` is 0 for the menu bar's own entries; a `deepest` of 0 lists those alone, and 1 adds the
// items directly inside them.
void walk(const QList<QAction*>& actions, const std::string& path, int depth, int deepest,
          std::vector<MenuItemFacts>& items) {
    for (QAction* action : actions) {
        if (action->isSeparator()) continue;
        MenuItemFacts item;
        item.parentPath = path;
        item.title = withoutMnemonics(action->text());
        item.hasSubmenu = action->menu() != nullptr;
        if (!item.hasSubmenu) {
            for (const auto& sequence : action->shortcuts()) {
                if (!sequence.isEmpty()) item.shortcuts.push_back(sequence.toString(QKeySequence::PortableText).toStdString());
            }
        }
        // Built before `item` is moved away in the next line. The separator must stay the same as
        // `kPathStep`, because `leadsSomewhere` composes paths with that and compares them with
        // these.
        const std::string itemPath = path.empty() ? item.title : path + " \u25b8 " + item.title;
        items.push_back(std::move(item));
        if (action->menu() && depth + 1 <= deepest) walk(action->menu()->actions(), itemPath, depth + 1, deepest, items);
    }
}

}  // namespace

std::vector<MenuItemFacts> menuItems(const QMenuBar& bar, int deepest) {
    std::vector<MenuItemFacts> items;
    walk(bar.actions(), "", 0, deepest, items);
    return items;
}

// Scans from left to right and returns every occurrence, repeats included. "Press Ctrl+Shift+N or
// F2" yields "Ctrl+Shift+N" and "F2". Without a modifier only function keys are recognised, since
// a lone letter or "Return" in prose is usually no shortcut.
std::vector<std::string> QADocs::combos(std::string_view text) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < text.size()) {
        const bool wordStart = at == 0 || !isAlnum(text[at - 1]);
        if (wordStart && modifierAt(text, at)) {
            std::size_t end = at;
            while (const auto length = modifierAt(text, end)) end += length;
            if (const auto key = keyAt(text, end)) {
                found.push_back(portable(text.substr(at, end + key - at)));
                // Steps over the whole combination; otherwise the "F5" in "Ctrl+F5" would be found
                // again as a shortcut of its own.
                at = end + key;
            } else {
                // Modifiers with no key after them, as in "Ctrl+click", are passed over without a
                // claim.
                at = end;
            }
            continue;
        }
        if (wordStart) {
            if (const auto length = functionKeyAt(text, at)) {
                found.push_back(portable(text.substr(at, length)));
                at += length;
                continue;
            }
        }
        ++at;
    }
    return found;
}

// Collects the words that directly follow a dot, so both ".pdf" and "notes.txt" make a claim. A
// dot ending a sentence is followed by a space and gives an empty word, which the length test
// drops.
std::set<std::string> QADocs::formatClaims(std::string_view text) {
    std::set<std::string> words;
    for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', dot + 1)) {
        // A dot after a slash begins a hidden name in a path, not an extension.
        if (dot > 0 && text[dot - 1] == '/') continue;
        std::size_t end = dot + 1;
        while (alnumAt(text, end)) ++end;
        const std::string_view word = text.substr(dot + 1, end - dot - 1);
        if (word.size() < 2 || word.size() > 5) continue;
        // Only lower-case letters pass, so an extension with a digit, such as ".mp3", makes no
        // claim and is not checked.
        if (!std::ranges::all_of(word, [](char c) { return c >= 'a' && c <= 'z'; })) continue;
        if (std::ranges::find(kNoFormats, word) != kNoFormats.end()) continue;
        words.emplace(word);
    }
    return words;
}

std::vector<std::string> QADocs::texts(const HelpArticle& article) {
    std::vector<std::string> all;
    for (const auto& block : article.blocks) {
        switch (block.kind) {
        case HelpBlock::Kind::heading:
        case HelpBlock::Kind::paragraph:
        case HelpBlock::Kind::tip: all.push_back(block.text); break;
        case HelpBlock::Kind::bullets:
        case HelpBlock::Kind::steps: all.insert(all.end(), block.items.begin(), block.items.end()); break;
        case HelpBlock::Kind::shortcuts:
            // The keys come first and a space follows, so `combos` sees them as a separate word.
            for (const auto& [keys, action] : block.shortcuts) all.push_back(keys + " " + action);
            break;
        }
    }
    return all;
}

// `claimed` rises for every mention, including repeated and exempt ones, while each missing
// combination is reported once, under the first article that names it.
std::vector<std::string> QADocs::shortcutFindings(const std::vector<HelpArticle>& articles,
                                                  const std::vector<MenuItemFacts>& menus, int& claimed) {
    std::set<std::string> onMenus;
    for (const auto& item : menus) onMenus.insert(item.shortcuts.begin(), item.shortcuts.end());
    // Without this early return an empty menu list would turn every shortcut in the Help into a
    // finding. `claimed` is left untouched in that case.
    if (onMenus.empty()) return {"the menu bar reported no keyboard shortcuts at all, so the Help cannot be checked"};
    std::vector<std::string> found;
    std::set<std::string> reported;
    for (const auto& article : articles) {
        for (const auto& text : texts(article)) {
            for (const auto& combo : combos(text)) {
                ++claimed;
                if (std::ranges::find(kExempt, combo) != kExempt.end() || onMenus.contains(combo)) continue;
                if (!reported.insert(combo).second) continue;
                found.push_back("Help (\u201c" + article.title + "\u201d) tells the reader to press " + combo +
                                ", and no menu command has that shortcut — following the instructions does nothing");
            }
        }
    }
    return found;
}

namespace {

constexpr std::string_view kPathStep = " \u25b8 ";

// The text as the reader sees it: without the marks of emphasis and code.
std::string shownText(std::string_view text) {
    // Marks have to go before paths are compared: "**File** ▸ **Export**" would otherwise not
    // match the separator and title that follow "File".
    std::string shown;
    for (const char c : text) {
        if (c != '*' && c != '`') shown.push_back(c);
    }
    return shown;
}

// Whether `rest` starts with the title of an item under `path` and, where that
// item is a menu and the text goes on down it, whether the rest leads on too.
bool leadsSomewhere(std::string_view rest, const std::string& path, const std::vector<MenuItemFacts>& menus) {
    // Tries every item under `path`, because one title may be the beginning of another and a dead
    // end in the first says nothing about the second.
    for (const MenuItemFacts& item : menus) {
        if (item.parentPath != path || !rest.starts_with(item.title)) continue;
        const std::string_view after = rest.substr(item.title.size());
        // A title ends where the text's word ends ("Show Sidebar" is no "Show Sidebars").
        if (!after.empty() && isAlnum(after.front())) continue;
        // A path may stop at a menu, and whatever follows a plain item is not examined. Only a
        // menu followed by a further step needs the recursive look below it.
        if (!item.hasSubmenu || !after.starts_with(kPathStep)) return true;
        if (leadsSomewhere(after.substr(kPathStep.size()), path.empty() ? item.title : path + std::string(kPathStep) + item.title,
                           menus)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> QADocs::menuPathFindings(const std::vector<HelpArticle>& articles,
                                                  const std::vector<MenuItemFacts>& menus) {
    std::vector<std::string> found;
    for (const auto& article : articles) {
        for (const auto& text : texts(article)) {
            const std::string shown = shownText(text);
            for (const MenuItemFacts& menu : menus) {
                // Only titles on the bar itself can begin a path; an entry there without a menu
                // has nothing to lead to.
                if (!menu.parentPath.empty() || !menu.hasSubmenu) continue;
                const std::string start = menu.title + std::string(kPathStep);
                for (std::size_t at = shown.find(start); at != std::string::npos; at = shown.find(start, at + 1)) {
                    // The menu's title must start a word, so a longer word that merely ends in it
                    // is no path.
                    if (at > 0 && isAlnum(shown[at - 1])) continue;
                    if (leadsSomewhere(std::string_view(shown).substr(at + start.size()), menu.title, menus)) continue;
                    // Cuts the quotation for the report at the first bracket, comma or full stop:
                    // "File ▸ Export (as PDF)" is quoted as "File ▸ Export", once the loop below
                    // has removed the space.
                    const std::size_t end = shown.find_first_of("(,.", at + start.size());
                    std::string claim = shown.substr(at, end == std::string::npos ? std::string::npos : end - at);
                    while (!claim.empty() && claim.back() == ' ') claim.pop_back();
                    found.push_back("Help (\u201c" + article.title + "\u201d) sends the reader to \u201c" + claim +
                                    "\u201d, and the " + menu.title + " menu has no such item");
                }
            }
        }
    }
    return found;
}

// Presents the settings panes as items of a menu called "Settings", so that `menuPathFindings` can
// check "Settings ▸ …" with the same code as a real menu path.
std::vector<MenuItemFacts> QADocs::settingsPanesAsMenu() {
    std::vector<MenuItemFacts> items{{"", "Settings", true, {}}};
    for (const SettingsPane pane : listedSettingsPanes()) {
        items.push_back({"Settings", std::string(settingsPaneInfo(pane).title), false, {}});
    }
    return items;
}

std::vector<std::string> QADocs::hexagonFindings(const std::vector<HelpArticle>& articles) {
    std::vector<std::string> found;
    for (const auto& article : articles) {
        for (const auto& text : texts(article)) {
            // Judges by words alone: a text with both "hexagon" and "filled" is reported unless it
            // also contains "holds", taken as the sign that the condition is stated.
            const bool fillClaim = text.find("hexagon") != std::string::npos && text.find("filled") != std::string::npos;
            if (!fillClaim || text.find("holds") != std::string::npos) continue;
            found.push_back("Help (\u201c" + article.title + "\u201d) says \u201c" + shownText(text) +
                            "\u201d, and the sidebar fills a Cairn's hexagon only when the Cairn holds files or Cairns");
        }
    }
    return found;
}

// Only the audio and video lists are asked with the lower-cased extension; the other tests use the
// spelling given. For words from `formatClaims` it makes no difference, as they are lower case
// already.
bool QADocs::extractorReads(const std::string& extension) {
    std::string lower = extension;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return TextExtractor::supportedExtensions().contains(extension) || extension == "webloc" || extension == "url" ||
           extension == "ts" || DocumentReaders::isTextLike(extension) ||
           TextExtractor::imageExtensions().contains(extension) || TextExtractor::audioExtensions().contains(lower) ||
           TextExtractor::videoExtensions().contains(lower);
}

// Merges the claims of all articles first, so each extension is judged once, and returns at most
// one finding that lists the unreadable ones in alphabetical order.
std::vector<std::string> QADocs::formatFindings(const std::vector<HelpArticle>& articles,
                                                const std::function<bool(const std::string&)>& readable) {
    std::set<std::string> claimed;
    for (const auto& article : articles) {
        for (const auto& text : texts(article)) claimed.merge(formatClaims(text));
    }
    std::vector<std::string> unreadable;
    for (const auto& word : claimed) {
        if (!readable(word)) unreadable.push_back(word);
    }
    if (unreadable.empty()) return {};
    std::string list;
    for (const auto& word : unreadable) list += (list.empty() ? "" : ", ") + word;
    return {"the Help names " + list + " among the things Orvane can read, and the extractor does not handle " +
            (unreadable.size() == 1 ? "it" : "them")};
}

QADocs::QADocs(AppState& state, ApplicationShell& shell)
    : ReportSuite(SelfTest::SuiteServices::forApplication(state), "Orvane QA docs: "), shell_(shell) {}

// The suite must be owned by a `shared_ptr`, because `run` calls `shared_from_this`. The pointer
// made here is gone as soon as `run` returns; the delayed callback holds the one that keeps the
// suite alive.
void QADocs::runIfRequested(AppState& state, ApplicationShell& shell) {
    if (!SelfTest::requested(state, "ORVANE_QA_DOCS")) return;
    SelfTest::startOnMain(state, [&state, &shell] { std::make_shared<QADocs>(state, shell)->run(); });
}

void QADocs::run() {
    SelfTest::after(main(), kSettle, [self = shared_from_this()] {
        std::vector<MenuItemFacts> menus;
        // Without a library window the list stays empty, and `shortcutFindings` then reports that
        // the menu bar has no shortcuts.
        if (MainWindowView* window = self->shell_.libraryWindow()) menus = menuItems(*window->menuBar());
        int claimed = 0;
        const auto& articles = HelpLibrary::articles();
        for (auto& sentence : shortcutFindings(articles, menus, claimed)) self->finding(std::move(sentence));
        // The panes join a copy, so that the shortcut check above works with real menu items only.
        std::vector<MenuItemFacts> paths = menus;
        for (MenuItemFacts& pane : settingsPanesAsMenu()) paths.push_back(std::move(pane));
        for (auto& sentence : menuPathFindings(articles, paths)) self->finding(std::move(sentence));
        for (auto& sentence : hexagonFindings(articles)) self->finding(std::move(sentence));
        for (auto& sentence : formatFindings(articles, extractorReads)) self->finding(std::move(sentence));
        self->addStoreFailureFinding();
        SelfTest::ReportText text;
        text.title = "Orvane Help against the app — ";
        text.counts = std::to_string(claimed) + " shortcut claim(s)";
        text.confirmations = {"every keyboard shortcut the Help promises is on a real menu command, every",
                              "menu path it names leads to its item, and every format it says Orvane reads is",
                              "one the extractor handles"};
        self->finishReport(std::move(text));
    });
}

}  // namespace orvane
