#pragma once
// QADocs: the Help against the application (ORVANE_QA_DOCS). Every keyboard
// shortcut a Help article tells the reader to press ("Ctrl+Shift+N", "F9") must
// be on a command of the library window's menu bar, every menu path it names
// ("File ▸ Remove from Orvane", "Settings ▸ Index") must lead where it says,
// what it says a Cairn's hexagon means must be what the sidebar draws, and
// every file format an article names after a dot (".epub") must be one the
// text extractor reads.
//
// The menu bar is read as the self-tests read it (`menuItems`): titles without
// their mnemonic marks and shortcuts in Qt's portable text, so "Ctrl+Shift+N"
// in the Help and on a menu item are compared as Qt itself compares them.

#include "selftest/self_test.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QMenuBar;

namespace orvane {

class AppState;
class ApplicationShell;
struct HelpArticle;

// One item of a menu bar; separators are left out.
struct MenuItemFacts {
    std::string parentPath;  // "File ▸ Open Recent"; empty for the items of the bar itself
    std::string title;       // as shown, without the mnemonic marks
    bool hasSubmenu = false;
    std::vector<std::string> shortcuts;  // Qt's portable text, "Ctrl+Shift+N"
};
// Every item of the bar and of its menus down to depth `deepest` (the bar's
// own menus are depth 1), in menu order.
std::vector<MenuItemFacts> menuItems(const QMenuBar& bar, int deepest = 5);

class QADocs : public SelfTest::ReportSuite, public std::enable_shared_from_this<QADocs> {
public:
    QADocs(AppState& state, ApplicationShell& shell);
    static void runIfRequested(AppState& state, ApplicationShell& shell);
    void run();

    // The shortcuts a Help text claims, in text order, repeats included, each in
    // Qt's portable text: runs of Ctrl, Alt, Shift and Meta joined by "+" before
    // a key (a letter or digit standing alone, "+", "-", "=", ",", ".", or a
    // named key such as Del, Return, Esc, Space, Tab or F5), and function keys
    // standing alone.
    static std::vector<std::string> combos(std::string_view text);
    // The formats a Help text names: the 2 to 5 lower-case letters after a dot
    // (digits spoil a word), not after a slash (a hidden folder in a path such
    // as "~/.local"), less the words that are no formats ("com", "the" …).
    static std::set<std::string> formatClaims(std::string_view text);
    // Every text of an article the reader sees: headings, paragraphs, tips,
    // list items, and each shortcut row as its keys, a space and its action.
    static std::vector<std::string> texts(const HelpArticle& article);

    // The shortcut findings of these articles against these menu items; counts
    // every claim into `claimed`.
    static std::vector<std::string> shortcutFindings(const std::vector<HelpArticle>& articles,
                                                     const std::vector<MenuItemFacts>& menus, int& claimed);
    // The menu paths of these articles that lead nowhere: after the title of a
    // menu of `menus` and " ▸ " must stand the title of one of its items (and
    // so on down its submenus); the emphasis and code marks of the text are
    // read past.
    static std::vector<std::string> menuPathFindings(const std::vector<HelpArticle>& articles,
                                                     const std::vector<MenuItemFacts>& menus);
    // The settings window's listed panes as the menu "Settings", so that
    // "Settings ▸ Index" is checked as a menu path.
    static std::vector<MenuItemFacts> settingsPanesAsMenu();
    // The sentences that give a Cairn's filled hexagon another meaning than
    // the one the sidebar draws: a sentence that speaks of a hexagon being
    // filled must say it is filled because the Cairn holds files or Cairns.
    static std::vector<std::string> hexagonFindings(const std::vector<HelpArticle>& articles);
    // The format finding, when some named format is not `readable`.
    static std::vector<std::string> formatFindings(const std::vector<HelpArticle>& articles,
                                                   const std::function<bool(const std::string&)>& readable);
    // Whether the extractor reads files with this extension.
    static bool extractorReads(const std::string& extension);

private:
    ApplicationShell& shell_;
};

}  // namespace orvane
