#pragma once
// The toolbar's search field. Every edit goes at once to its owner; a text set
// from outside shows without being sent back. The magnifier opens the filter
// menu: kinds, where to search, how recent, file-name matching, saving the
// search, and the recent searches kept under "orvane.search.recents".

#include "library/library_values.h"

#include <QLineEdit>

#include <functional>
#include <set>
#include <string>

class QAction;
class QMenu;

namespace orvane {
struct SearchMenuEntry;
}

namespace orvane {

class KeyValueStore;

class ToolbarSearchField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr const char* kObjectName = "librarySearchField";
    static constexpr std::string_view kRecentsKey = "orvane.search.recents";
    static constexpr int kWidth = 220;

    struct Filters {
        std::set<FileKindFilter> kinds;
        SearchScope scope = SearchScope::current;
        SearchDateWindow date = SearchDateWindow::anyTime;
        bool matchNames = true;
    };
    struct Actions {
        std::function<void(const std::string&)> textEdited;
        std::function<void(std::set<FileKindFilter>)> setKinds;
        std::function<void(SearchScope)> setScope;
        std::function<void(SearchDateWindow)> setDate;
        std::function<void(bool)> setMatchNames;
        std::function<void()> saveCurrent;
        // Down in the field: the keyboard goes on into the results.
        std::function<void()> moveToResults;
    };

    ToolbarSearchField(KeyValueStore& settings, QWidget* parent = nullptr);
    void setActions(Actions actions) { actions_ = std::move(actions); }
    // Shows the owner's text; nothing is sent back.
    void showText(const std::string& text);
    void setFilters(Filters filters) { filters_ = std::move(filters); }
    void setScopeLabel(const std::string& label);
    // The menu for the filters now in effect; the caller owns it.
    QMenu* buildMenu(QWidget* parent);
    std::vector<std::string> recents() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    void choose(const SearchMenuEntry& entry);
    void rememberSearch();

    KeyValueStore& settings_;
    Actions actions_;
    Filters filters_;
    QAction* magnifier_ = nullptr;
};

}  // namespace orvane
