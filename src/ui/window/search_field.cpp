/*
 * Connects a line edit to the library's search in both directions. Typing goes to the search
 * through textEdited, while the owner pushes text, scope label and filter name back in through
 * showText(), setScopeLabel() and showFilter(). The filters themselves are not stored here:
 * buildMenu() reads them from the search and choose() writes them back to it. Recent searches live
 * in the settings and are read afresh for each menu.
 */
#include "ui/window/search_field.h"

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "library/library_search.h"
#include "library/window_texts.h"
#include "ui/kit/clear_button.h"
#include "ui/kit/context_menu.h"
#include "ui/kit/key_hints.h"
#include "ui/kit/theme.h"

#include <algorithm>

#include <QAction>
#include <QResizeEvent>
#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QToolButton>

namespace orvane {

ToolbarSearchField::ToolbarSearchField(LibrarySearch& search, KeyValueStore& settings, QWidget* parent)
    : QLineEdit(parent), search_(search), settings_(settings) {
    setObjectName(kObjectName);
    setFixedWidth(kWidth);
    setToolTip(KeyHints::withKeys("Search inside your files", CommandId::find) + " \u2014 click the magnifier for filters and options");
    setAccessibleName("Search");
    // Created without an icon; restyle() supplies it in the palette's colour, so the action must
    // exist before restyle() runs.
    magnifier_ = addAction(QIcon(), QLineEdit::LeadingPosition);
    magnifier_->setObjectName("searchMenuButton");
    magnifier_->setText("Search Options");
    enableClearButton(*this, "Clear Search");
    restyle();
    // The menu is built anew at each click, so its check marks follow filters that were changed
    // elsewhere in the meantime.
    connect(magnifier_, &QAction::triggered, this, [this] {
        popUpContextMenu(buildMenu(this), mapToGlobal(QPoint(0, height())));
    });
    // Edits by the user only (typing, pasting, the clear button): a text set
    // with showText() is not an edit, so it never comes back.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) { search_.setText(text.toStdString()); });
    // Connected before the suggestion handler below, and Qt calls slots in the order of
    // connection: the text as typed is remembered before a suggestion is accepted.
    connect(this, &QLineEdit::returnPressed, this, &ToolbarSearchField::rememberSearch);
    // Return over an empty result searches the spelling it offers.
    connect(this, &QLineEdit::returnPressed, this, [this] {
        if (search_.suggestion() && search_.offersSuggestion()) search_.acceptSuggestion();
    });
    filterChip_ = new QToolButton(this);
    filterChip_->setObjectName("searchFilterChip");
    // A child would otherwise inherit the text cursor of the line edit, and without NoFocus a
    // click on the chip could take the keyboard away from the field.
    filterChip_->setCursor(Qt::ArrowCursor);
    filterChip_->setFocusPolicy(Qt::NoFocus);
    filterChip_->setAutoRaise(true);
    filterChip_->hide();
    connect(filterChip_, &QToolButton::clicked, this, [this] { search_.clearFilters(); });
}

void ToolbarSearchField::showFilter(const std::string& name) {
    const QString shown = QString::fromStdString(name);
    // Without a filter the text margin must go back to 0 too, or the room kept for the chip would
    // stay empty.
    if (name.empty()) {
        filterChip_->hide();
        setTextMargins(0, 0, 0, 0);
        setAccessibleDescription(QString());
        return;
    }
    filterChip_->setText(shown + QStringLiteral(" \u2715"));
    filterChip_->setToolTip(QStringLiteral("Only %1 \u2014 click to clear the filter").arg(shown));
    filterChip_->setAccessibleName(QStringLiteral("Clear the filter %1").arg(shown));
    setAccessibleDescription(QStringLiteral("Filter: %1").arg(shown));
    // Shown before it is placed, since placeChip() does nothing for a chip that is not visible.
    // The text is set earlier because the chip's width comes from its size hint.
    filterChip_->show();
    placeChip();
}

void ToolbarSearchField::placeChip() {
    if (!filterChip_->isVisible()) return;
    const QColor accent = palette().color(QPalette::Highlight);
    // The style sheet holds the accent as fixed numbers, so it has to be written again whenever
    // the palette changes; changeEvent() does that by calling placeChip().
    filterChip_->setStyleSheet(QStringLiteral("QToolButton#searchFilterChip { border-radius: 8px; padding: 0 6px; "
                                              "background: rgba(%1, %2, %3, 60); }")
                                   .arg(accent.red())
                                   .arg(accent.green())
                                   .arg(accent.blue()));
    // At most half the field; the clear button keeps its place at the end.
    const int clearRoom = height();
    // In a field 220 wide and 30 high, a chip that wants 80 gets 80 (the limit is 110) and a
    // height of 22. It starts at 220 - 30 - 80 = 110, and the text margin becomes 84 so that typed
    // text stops short of it.
    const int width = std::min(filterChip_->sizeHint().width(), this->width() / 2);
    const int chipHeight = std::max(height() - 8, 16);
    filterChip_->setGeometry(this->width() - clearRoom - width, (height() - chipHeight) / 2, width, chipHeight);
    setTextMargins(0, 0, width + 4, 0);
}

void ToolbarSearchField::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    placeChip();
}

void ToolbarSearchField::restyle() {
    magnifier_->setIcon(Theme::symbol("edit-find-symbolic", palette().color(QPalette::PlaceholderText)));
}

void ToolbarSearchField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
        placeChip();
    }
}

void ToolbarSearchField::keyPressEvent(QKeyEvent* event) {
    // Down is taken only without modifiers and when the window has set an action for it; otherwise
    // the line edit handles the key as usual.
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier && actions_.moveToResults) {
        actions_.moveToResults();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void ToolbarSearchField::showText(const std::string& text) {
    const QString shown = QString::fromStdString(text);
    // setText() moves the cursor to the end and clears the undo history even for the same text, so
    // an owner echoing what was just typed would disturb an edit in the middle of the line.
    if (this->text() != shown) setText(shown);
}

void ToolbarSearchField::setScopeLabel(const std::string& label) {
    const QString shown = QString::fromStdString(label);
    if (placeholderText() != shown) setPlaceholderText(shown);
}

std::vector<std::string> ToolbarSearchField::recents() const {
    // A setting that was never written reads as an empty list.
    return readSetting(settings_, Settings::searchRecents).value_or(StringList{});
}

void ToolbarSearchField::rememberSearch() {
    settings_.setValue(Settings::searchRecents.key, SearchMenu::withRecent(recents(), text().toStdString()));
}

QMenu* ToolbarSearchField::buildMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName("searchFieldMenu");
    const auto entries =
        SearchMenu::entries(search_.kindFilter(), search_.scope(), search_.dateFilter(), search_.matchFileNames());
    // Read once, so the title, the items and the state of the clear entry agree within one menu.
    const std::vector<std::string> recent = recents();
    for (const SearchMenuEntry& entry : entries) {
        if (entry.kind == SearchMenuEntry::Kind::separator) {
            menu->addSeparator();
            continue;
        }
        if (entry.tag == SearchMenu::kRecentsTitleTag && recent.empty()) continue;
        // One placeholder entry stands for the whole list and is replaced by an item for each
        // recent search, or by nothing when there are none.
        if (entry.tag == SearchMenu::kRecentsTag) {
            for (const std::string& text : recent) {
                QAction* again = menu->addAction(QString::fromStdString(text));
                // showText() raises no textEdited, so the search has to be told separately. The
                // text is captured by value because `recent` is gone by the time the item is
                // clicked.
                connect(again, &QAction::triggered, this, [this, text] {
                    showText(text);
                    search_.setText(text);
                });
            }
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(entry.title));
        action->setData(entry.tag);
        if (entry.kind == SearchMenuEntry::Kind::header) {
            action->setEnabled(false);
            continue;
        }
        if (entry.tag == SearchMenu::kClearRecentsTag) {
            action->setEnabled(!recent.empty());
            connect(action, &QAction::triggered, this,
                    [this] { settings_.setValue(Settings::searchRecents.key, StringList{}); });
            continue;
        }
        // Saving is a command and not a state, so it alone among the remaining entries gets no
        // check mark.
        if (entry.action != SearchMenuEntry::Action::saveCurrent) {
            action->setCheckable(true);
            action->setChecked(entry.checked);
        }
        // The entry is copied into the handler, since `entries` ends with this method while the
        // menu lives on.
        connect(action, &QAction::triggered, this, [this, entry] { choose(entry); });
    }
    return menu;
}

// Works from the search's state at the moment of the click, not from the check marks in the menu.
// A value that fromRaw() does not recognise changes nothing.
void ToolbarSearchField::choose(const SearchMenuEntry& entry) {
    using A = SearchMenuEntry::Action;
    switch (entry.action) {
    case A::none: break;
    case A::showEverything:
        search_.setKindFilter({});
        break;
    case A::toggleKind:
        if (auto kind = FileKinds::fromRaw(entry.value)) {
            std::set<FileKindFilter> kinds = search_.kindFilter();
            // erase() returns how many elements it removed: 1 means the kind was on and is now
            // off, 0 means it was off and is inserted.
            if (!kinds.erase(*kind)) kinds.insert(*kind);
            search_.setKindFilter(std::move(kinds));
        }
        break;
    case A::setScope:
        if (auto scope = SearchScopes::fromRaw(entry.value)) search_.setScope(*scope);
        break;
    case A::setDate:
        if (auto date = SearchDateWindows::fromRaw(entry.value)) search_.setDateFilter(*date);
        break;
    case A::toggleMatchNames:
        search_.setMatchFileNames(!search_.matchFileNames());
        break;
    case A::saveCurrent:
        if (actions_.saveCurrent) actions_.saveCurrent();
        break;
    }
}

}  // namespace orvane
