/*
 * Builds the settings window: a searchable list of panes beside a stack of pages. Pages are found
 * by the pane's enum value and rows by the pane stored in each item, so the two orders need not
 * match. A choice in the list, a search or a call to selectPane() sets the selection, and
 * showPane() then brings up the page and title. Setting changes restyle the rows, and the window's
 * frame is stored on hiding and restored on construction unless saved frames are ignored.
 */
#include "ui/shell/settings_window.h"

#include "base/settings_keys.h"
#include "base/unset_members.h"
#include "library/sidebar_model.h"
#include "platform/login_item.h"
#include "ui/kit/clear_button.h"
#include "ui/settings/appearance_pane.h"
#include "ui/settings/general_pane.h"
#include "ui/settings/pane_parts.h"
#include "ui/settings/sidebar_pane.h"
#include "ui/sidebar/sidebar_view.h"
#include "ui/kit/theme.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvane {

namespace {

constexpr int kTitleBandHeight = 38;
constexpr int kPanePadding = 20;
constexpr int kPaneSpacing = 6;
constexpr int kSearchInsetH = 12;
constexpr int kSearchInsetV = 10;
// The item data role that holds a row's Pane as an int.
constexpr int kPaneRole = Qt::UserRole + 1;

// The pane column's text and icon sizes for the sidebar's text size.
struct RowSize {
    int titlePoints;
    int iconPoints;
};
// Any text size other than "small" and "large" counts as medium.
RowSize rowSize(std::string_view textSize) {
    if (textSize == "small") return {11, 10};
    if (textSize == "large") return {15, 14};
    return {13, 12};
}

// The page of a pane: its content padded, in an area that scrolls when the
// content is taller than the window.
QWidget* page(QWidget* content) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(kPanePadding, kPanePadding, kPanePadding, kPanePadding);
    column->setSpacing(kPaneSpacing);
    column->addWidget(content);
    // The stretch takes the spare height, so short content stays at the top instead of spreading
    // out.
    column->addStretch(1);
    return settings_parts::scrolling(body);
}

QWidget* syncPlaceholder() {
    auto* pane = new QWidget;
    pane->setObjectName("syncPane");
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* card = new settings_parts::Card;
    auto* column = card->addColumn(6);
    column->addWidget(new QLabel("Sync between your computers is not set up in this version of Orvane."));
    layout->addWidget(card);
    layout->addWidget(settings_parts::footer(
        "Your library stays on this computer. Nothing is shared with other computers."));
    return pane;
}

}  // namespace

// A pane asked for before the window is shown. showEvent() selects it and clears it, so it applies
// to one showing only.
std::optional<SettingsWindow::Pane> SettingsWindow::pendingPane;

SettingsWindow::SettingsWindow(KeyValueStore& settings, const LoginItem& launchAtLogin, Services services,
                               QWidget* parent)
    : QWidget(parent, Qt::Window), settings_(settings), services_(std::move(services)) {
    setObjectName("settings");
    setWindowTitle("Orvane Settings");
    // The width is fixed and only a minimum height is set, so the user can resize the window in
    // height alone.
    setFixedWidth(kDefaultWidth);
    setMinimumHeight(kDefaultHeight);
    setMaximumHeight(QWIDGETSIZE_MAX);

    // The pane column: the search field over the list.
    auto* column = new QWidget;
    column->setObjectName("paneColumn");
    column->setFixedWidth(kPaneColumnWidth);
    // The column is one surface, the list of panes like the library's sidebar.
    column->setBackgroundRole(QPalette::Base);
    // Without this the background role set above would not be painted.
    column->setAutoFillBackground(true);
    auto* side = new QVBoxLayout(column);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(0);
    search_ = new QLineEdit;
    search_->setObjectName("settingsSearch");
    search_->setPlaceholderText("Search");
    search_->setAccessibleName("Search settings");
    enableClearButton(*search_, "Clear Search");
    search_->addAction(Theme::symbol("edit-find-symbolic", palette().color(QPalette::PlaceholderText), 12),
                       QLineEdit::LeadingPosition)
        ->setText("Search settings");
    // The filter sees key presses before the line edit does, which lets eventFilter() move the
    // focus on into the list.
    search_->installEventFilter(this);
    auto* searchRow = new QWidget;
    auto* searchLayout = new QVBoxLayout(searchRow);
    searchLayout->setContentsMargins(kSearchInsetH, kSearchInsetV, kSearchInsetH, kSearchInsetV);
    searchLayout->addWidget(search_);
    side->addWidget(searchRow);

    list_ = new QListWidget;
    list_->setObjectName("paneList");
    list_->setAccessibleName("Settings panes");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSpacing(3);
    list_->setUniformItemSizes(true);
    for (const Pane pane : listedSettingsPanes()) {
        auto* item = new QListWidgetItem(QString::fromUtf8(settingsPaneInfo(pane).title.data(),
                                                           qsizetype(settingsPaneInfo(pane).title.size())));
        // Rows are matched to panes through this value, never by row number, as only the listed
        // panes have a row.
        item->setData(kPaneRole, static_cast<int>(pane));
        list_->addItem(item);
    }
    // A child of the viewport outside any layout, so it lies over the empty list and
    // placeNoResults() has to centre it by hand.
    noResults_ = new QLabel(kNoResults, list_->viewport());
    noResults_->setObjectName("noResults");
    noResults_->setForegroundRole(QPalette::PlaceholderText);
    noResults_->hide();
    // Tells eventFilter() when the viewport changes size, so that the label is centred again.
    list_->viewport()->installEventFilter(this);
    side->addWidget(list_, 1);

    // The detail column: a band with the pane's title over the pane's page.
    auto* detail = new QWidget;
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    title_ = new QLabel;
    title_->setObjectName("paneTitle");
    title_->setFixedHeight(kTitleBandHeight);
    title_->setContentsMargins(kPanePadding, 0, kPanePadding, 0);
    QFont heading = title_->font();
    heading.setPointSizeF(heading.pointSizeF() * 1.25);
    heading.setWeight(QFont::DemiBold);
    title_->setFont(heading);
    detailLayout->addWidget(title_);
    pages_ = new QStackedWidget;
    detailLayout->addWidget(pages_, 1);

    // Each enum value up to about adds exactly one page, in order, so a page's index equals its
    // pane's value. showPane() and setPaneContent() rely on this; a value that added no page would
    // shift those after it.
    for (int index = 0; index <= static_cast<int>(Pane::about); ++index) {
        QWidget* content = nullptr;
        switch (static_cast<Pane>(index)) {
        case Pane::general:
            content = new GeneralPane(settings_, launchAtLogin, services_.updateHotKey,
                                      services_.hotKeyUnavailableReason ? services_.hotKeyUnavailableReason()
                                                                        : std::nullopt);
            break;
        case Pane::appearance: content = new AppearancePane(settings_); break;
        case Pane::sidebar: content = new SidebarPane(settings_); break;
        case Pane::sync: content = syncPlaceholder(); break;
        case Pane::about:
            // A service function may be left unset; the pane is then given no value instead of an
            // empty function being called.
            content = new AboutPane(services_.version, services_.credit,
                                    services_.libraries ? services_.libraries() : std::nullopt);
            break;
        // The empty widget holds the pane's index until setPaneContent() replaces it.
        default: content = new QWidget; break;  // filled by the shell
        }
        pages_->addWidget(page(content));
    }

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(column);
    auto* line = new settings_parts::Divider;
    line->setFixedWidth(1);
    line->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    layout->addWidget(line);
    layout->addWidget(detail, 1);

    visible_ = visibleSettingsPanes("");
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // The current item is null when the list loses its current row; the selection and page
        // then stay as they are.
        if (!item) return;
        selection_ = static_cast<Pane>(item->data(kPaneRole).toInt());
        showPane(selection_);
    });
    connect(search_, &QLineEdit::textChanged, this, &SettingsWindow::searchChanged);
    styleRows();
    showPane(selection_);
    // These are the settings the rows' look is drawn from: text size, tint and light or dark mode.
    // The follower below passes on the key of each change, and other keys do not restyle the rows.
    notices_.onAny({Settings::sidebarTextSize.key, Settings::sidebarIconColor.key, Settings::sidebarIconColorCustom.key,
                    Settings::appearanceMode.key},
                   [this] { styleRows(); });
    notice_ = settings_parts::followSettings(this, settings_, [this](const std::string& key) { notices_.changed(key); });

    // The default size comes first, so it stands when no frame is stored or the stored one cannot
    // be restored.
    resize(kDefaultWidth, kDefaultHeight);
    if (persistsFrame()) {
        if (const auto frame = readSetting(settings_, Settings::settingsWindowFrame)) {
            restoreGeometry(QByteArray(reinterpret_cast<const char*>(frame->data()), qsizetype(frame->size())));
        }
    }
}

// Stopped before the members are destroyed, as the callback uses notices_ and the list.
SettingsWindow::~SettingsWindow() { notice_.stop(); }

// Asked both when restoring and when saving, so a run that ignores saved frames does not overwrite
// the stored one either.
bool SettingsWindow::persistsFrame() const { return !readSetting(settings_, Settings::ignoreSavedFrames); }

void SettingsWindow::styleRows() {
    const SidebarSettings sidebar = SidebarSettings::read(settings_);
    const RowSize size = rowSize(sidebar.textSize);
    const QColor tint = sidebarColor(sidebar.iconTint(), palette());
    // Medium is the desktop's own size; small and large step from it.
    QFont font = QApplication::font();
    // Scaled by the ratio to medium's 13: with a desktop font of 10 points, small gives about 8.5,
    // medium 10 and large about 11.5.
    font.setPointSizeF(font.pointSizeF() * size.titlePoints / rowSize("medium").titlePoints);
    // Icons are drawn 4 larger than the table's number: 14, 16 and 18 for small, medium and large.
    // The symbols below use the same sum and must stay in step with it.
    list_->setIconSize(QSize(size.iconPoints + 4, size.iconPoints + 4));
    // The selected row in the sidebar's tint with black on it, focused or not.
    QPalette colours = list_->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Highlight, tint);
        colours.setColor(group, QPalette::HighlightedText, Qt::black);
    }
    list_->setPalette(colours);
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        const auto& info = settingsPaneInfo(static_cast<Pane>(item->data(kPaneRole).toInt()));
        const QString name = QString::fromUtf8(info.iconName.data(), qsizetype(info.iconName.size()));
        QIcon icon = Theme::symbol(name, tint, size.iconPoints + 4);
        // Drawn black on the selected row, as the text is.
        const QIcon selected = Theme::symbol(name, Qt::black, size.iconPoints + 4);
        // The black drawing is added to the tinted icon under the Selected mode, so the list swaps
        // the two itself as the selection moves.
        for (const QSize& at : selected.availableSizes()) icon.addPixmap(selected.pixmap(at), QIcon::Selected);
        item->setIcon(icon);
        item->setFont(font);
    }
}

// Replaces a pane's page with new content, padded and scrolling like the others. The pane must be
// one the constructor made a page for.
void SettingsWindow::setPaneContent(Pane pane, QWidget* content) {
    const int index = static_cast<int>(pane);
    QWidget* old = pages_->widget(index);
    // Inserting first moves the old page to index + 1, and removing it then brings the later pages
    // back to their own indexes.
    pages_->insertWidget(index, page(content));
    pages_->removeWidget(old);
    // removeWidget() only takes the page out of the stack and does not delete it. Deleting it
    // later lets events still pending for it finish.
    old->deleteLater();
    // Inserting and removing can change which page is current, so the shown pane is set again.
    pages_->setCurrentIndex(static_cast<int>(shownPane()));
}

void SettingsWindow::selectPane(Pane pane) {
    selection_ = pane;
    // With the list's signals blocked, the currentItemChanged handler does not run for the steps
    // below; that is why the selection is set and showPane() called directly.
    const QSignalBlocker block(list_);
    list_->setCurrentRow(-1);
    for (int row = 0; row < list_->count(); ++row) {
        // A pane with no row, or whose row the search has hidden, gets no highlight, yet its page
        // is still shown.
        if (list_->item(row)->data(kPaneRole).toInt() == static_cast<int>(pane) && !list_->item(row)->isHidden())
            list_->setCurrentRow(row);
    }
    if (list_->currentRow() < 0) list_->clearSelection();
    showPane(pane);
}

void SettingsWindow::showPane(std::optional<Pane> pane) {
    // With no pane selected, the general page and its title stand in.
    const Pane shown = pane.value_or(Pane::general);
    pages_->setCurrentIndex(static_cast<int>(shown));
    const auto title = settingsPaneInfo(shown).title;
    title_->setText(QString::fromUtf8(title.data(), qsizetype(title.size())));
}

void SettingsWindow::searchChanged(const QString& text) {
    visible_ = visibleSettingsPanes(text.toStdString());
    for (int row = 0; row < list_->count(); ++row) {
        const auto pane = static_cast<Pane>(list_->item(row)->data(kPaneRole).toInt());
        // Rows are hidden rather than removed, so their items keep their pane and styling for when
        // the search is cleared.
        list_->item(row)->setHidden(std::find(visible_.begin(), visible_.end(), pane) == visible_.end());
    }
    // Decides from the selection so far and the matches which pane is selected now. Without one,
    // the selection is cleared, the list shows no current row and the general page comes up.
    const auto reselected = reselectedSettingsPane(selection_, visible_);
    if (reselected) {
        selectPane(*reselected);
    } else {
        selection_.reset();
        const QSignalBlocker block(list_);
        list_->setCurrentRow(-1);
        list_->clearSelection();
        showPane(std::nullopt);
    }
    noResults_->setVisible(visible_.empty());
    // Centred after every search, as the label may only now have become visible.
    placeNoResults();
}

void SettingsWindow::placeNoResults() {
    noResults_->adjustSize();
    const QSize area = list_->viewport()->size();
    noResults_->move((area.width() - noResults_->width()) / 2, (area.height() - noResults_->height()) / 2);
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    // The list is checked first because the filter is installed on the search field before the
    // list is created.
    if (list_ && watched == list_->viewport() && event->type() == QEvent::Resize) placeNoResults();
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        // Down from the search field goes on into the list of panes.
        const auto* key = static_cast<QKeyEvent*>(event);
        // Return and Enter do the same as Down. When no pane matches, the key is left to the
        // search field, as there is no row to go to.
        if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !visible_.empty()) {
            list_->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    // Escape closes the window as Ctrl+W does; a search typed in the field
    // goes first. Keys a pane's own control takes (a shortcut being recorded,
    // an open list) never reach here.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // With a search typed, the first Escape clears it, which runs searchChanged() and brings
        // the rows back; a second one closes the window.
        if (search_->hasFocus() && !search_->text().isEmpty()) search_->clear();
        else close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::showEvent(QShowEvent* event) {
    // Applied on showing, so a window that was built earlier and hidden also opens at the
    // requested pane.
    if (pendingPane) {
        selectPane(*pendingPane);
        pendingPane.reset();
    }
    // Typing at once searches; Down goes on into the list.
    search_->setFocus(Qt::ActiveWindowFocusReason);
    QWidget::showEvent(event);
}

void SettingsWindow::hideEvent(QHideEvent* event) {
    if (persistsFrame()) {
        // Closing the window hides it too, so the frame is stored either way. The bytes are Qt's
        // own geometry format, which restoreGeometry() reads back in the constructor.
        const QByteArray frame = saveGeometry();
        settings_.setValue(Settings::settingsWindowFrame.key, Bytes(frame.begin(), frame.end()));
    }
    QWidget::hideEvent(event);
}

}  // namespace orvane
