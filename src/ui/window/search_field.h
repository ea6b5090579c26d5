#pragma once
// The toolbar's search field over the library's search. Every edit goes at
// once to the search; a text set from outside shows without being sent back.
// The magnifier opens the filter menu, checked as the search's filters are:
// kinds, where to search, how recent, file-name matching, saving the search,
// and the recent searches kept under "orvane.search.recents".

#include "base/settings_keys.h"
#include "library/library_values.h"

#include <QLineEdit>

#include <functional>
#include <set>
#include <string>

class QAction;
class QMenu;
class QToolButton;

namespace orvane {
struct SearchMenuEntry;
}

namespace orvane {

class KeyValueStore;
class LibrarySearch;

class ToolbarSearchField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr const char* kObjectName = "librarySearchField";
    static constexpr std::string_view kRecentsKey = Settings::searchRecents.key;
    static constexpr int kWidth = 220;

    // What the field asks of the window besides the search.
    struct Actions {
        std::function<void()> saveCurrent;
        // Down in the field: the keyboard goes on into the results.
        std::function<void()> moveToResults;
    };

    // The search must outlive the field.
    ToolbarSearchField(LibrarySearch& search, KeyValueStore& settings, QWidget* parent = nullptr);
    void setActions(Actions actions) { actions_ = std::move(actions); }
    // Shows the owner's text; nothing is sent back.
    void showText(const std::string& text);
    void setScopeLabel(const std::string& label);
    // The kind and date filters in effect, named on a chip at the field's end
    // that clears them when clicked; none hides it.
    void showFilter(const std::string& name);
    // The menu for the filters now in effect; the caller owns it.
    QMenu* buildMenu(QWidget* parent);
    std::vector<std::string> recents() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();
    void choose(const SearchMenuEntry& entry);
    void rememberSearch();

    LibrarySearch& search_;
    KeyValueStore& settings_;
    Actions actions_;
    QAction* magnifier_ = nullptr;
    QToolButton* filterChip_ = nullptr;
    void placeChip();
};

}  // namespace orvane
