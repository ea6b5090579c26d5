#include "ui/shell/settings_window.h"

#include "base/key_value_store.h"
#include "platform/login_item.h"
#include "ui/shell/appearance.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <array>

namespace orvane {

namespace {

struct PaneInfo {
    SettingsWindow::Pane pane;
    const char* raw;
    const char* title;
    const char* iconName;  // from the desktop's icon theme
};

constexpr std::array kPanes{
    PaneInfo{SettingsWindow::Pane::general, "general", "General", "preferences-system"},
    PaneInfo{SettingsWindow::Pane::appearance, "appearance", "Appearance", "preferences-desktop-theme"},
    PaneInfo{SettingsWindow::Pane::sidebar, "sidebar", "Sidebar", "view-list-tree"},
    PaneInfo{SettingsWindow::Pane::index, "index", "Index", "drive-harddisk"},
    PaneInfo{SettingsWindow::Pane::askOrvane, "askOrvane", "Ask Orvane", "dialog-question"},
    PaneInfo{SettingsWindow::Pane::sync, "sync", "Sync", "view-refresh"},
    PaneInfo{SettingsWindow::Pane::advanced, "advanced", "Advanced", "preferences-other"},
    PaneInfo{SettingsWindow::Pane::feedback, "feedback", "Feedback", "mail-send"},
    PaneInfo{SettingsWindow::Pane::about, "about", "About", "help-about"},
};

constexpr int kListWidth = 170;
constexpr int kListRowSpacing = 3;
constexpr int kListIconSize = 20;

QWidget* titledPage(const QString& title, QWidget* body) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* heading = new QLabel(title);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    if (body) layout->addWidget(body);
    layout->addStretch(1);
    return page;
}

}  // namespace

std::optional<SettingsWindow::Pane> SettingsWindow::pendingPane;

std::optional<SettingsWindow::Pane> SettingsWindow::paneFromRawValue(std::string_view raw) {
    for (const PaneInfo& info : kPanes) {
        if (raw == info.raw) return info.pane;
    }
    return std::nullopt;
}

SettingsWindow::SettingsWindow(KeyValueStore& settings, Appearance& appearance, const LoginItem& launchAtLogin,
                               QWidget* parent)
    : QWidget(parent, Qt::Window), settings_(settings), appearance_(appearance), launchAtLogin_(launchAtLogin) {
    setObjectName("settings");
    setWindowTitle("Orvane Settings");

    search_ = new QLineEdit;
    search_->setPlaceholderText("Search");
    search_->setClearButtonEnabled(true);
    list_ = new QListWidget;
    list_->setFixedWidth(kListWidth);
    list_->setSpacing(kListRowSpacing);
    list_->setIconSize(QSize(kListIconSize, kListIconSize));
    pages_ = new QStackedWidget;
    for (const PaneInfo& info : kPanes) {
        list_->addItem(new QListWidgetItem(QIcon::fromTheme(info.iconName), info.title));
        QWidget* body = nullptr;
        if (info.pane == Pane::general) body = makeGeneralPane();
        if (info.pane == Pane::appearance) body = makeAppearancePane();
        if (info.pane == Pane::about) body = makeAboutPane();
        pages_->addWidget(titledPage(info.title, body));
    }

    auto* side = new QVBoxLayout;
    side->addWidget(search_);
    side->addWidget(list_);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(side);
    layout->addWidget(pages_, 1);

    connect(list_, &QListWidget::currentRowChanged, pages_, &QStackedWidget::setCurrentIndex);
    connect(search_, &QLineEdit::textChanged, this, &SettingsWindow::filterPanes);
    list_->setCurrentRow(0);
    list_->setFocus();
    resize(kDefaultWidth, kDefaultHeight);
}

QWidget* SettingsWindow::makeGeneralPane() {
    auto* box = new QCheckBox("Launch Orvane at login");
    box->setObjectName("launchAtLogin");
    box->setChecked(launchAtLogin_.isEnabled());
    connect(box, &QCheckBox::toggled, this, [this, box](bool on) {
        std::string error;
        if (launchAtLogin_.setEnabled(on, &error)) return;
        QSignalBlocker block(box);
        box->setChecked(launchAtLogin_.isEnabled());
        QMessageBox::warning(this, "Launch at Login", QString::fromStdString("Couldn't change the login item: " + error));
    });
    return box;
}

QWidget* SettingsWindow::makeAppearancePane() {
    auto* body = new QWidget;
    auto* form = new QFormLayout(body);
    auto* group = new QButtonGroup(body);
    auto* column = new QVBoxLayout;
    const AppearanceMode current = currentAppearanceMode(settings_);
    struct Choice {
        AppearanceMode mode;
        const char* title;
    };
    for (const Choice& choice : {Choice{AppearanceMode::system, "System"}, Choice{AppearanceMode::light, "Light"},
                                 Choice{AppearanceMode::dark, "Dark"}}) {
        auto* button = new QRadioButton(choice.title);
        button->setObjectName(QString("appearance-") + rawValue(choice.mode));
        button->setChecked(choice.mode == current);
        group->addButton(button);
        column->addWidget(button);
        connect(button, &QRadioButton::toggled, this, [this, mode = choice.mode](bool on) {
            if (!on) return;
            settings_.setValue(Appearance::kModeKey, std::string(rawValue(mode)));
            appearance_.apply();
            appearance_.updateWindowIcon();
        });
    }
    form->addRow("Appearance:", column);
    return body;
}

QWidget* SettingsWindow::makeAboutPane() {
    auto* label = new QLabel(QString("Orvane %1\nFind your own files by their words and meaning, and ask about them, "
                                     "privately on this computer.")
                                 .arg(QApplication::applicationVersion()));
    label->setWordWrap(true);
    return label;
}

void SettingsWindow::setPaneContent(Pane pane, QWidget* content) {
    const int index = static_cast<int>(pane);
    QWidget* old = pages_->widget(index);
    pages_->insertWidget(index, titledPage(kPanes[index].title, content));
    pages_->removeWidget(old);
    old->deleteLater();
    pages_->setCurrentIndex(list_->currentRow());
}

void SettingsWindow::selectPane(Pane pane) { list_->setCurrentRow(static_cast<int>(pane)); }

std::optional<SettingsWindow::Pane> SettingsWindow::selectedPane() const {
    const int row = list_->currentRow();
    if (row < 0 || row >= static_cast<int>(kPanes.size())) return std::nullopt;
    return kPanes[row].pane;
}

void SettingsWindow::filterPanes(const QString& text) {
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        item->setHidden(!text.isEmpty() && !item->text().contains(text, Qt::CaseInsensitive));
    }
    if (list_->currentItem() && !list_->currentItem()->isHidden()) return;
    for (int row = 0; row < list_->count(); ++row) {
        if (!list_->item(row)->isHidden()) {
            list_->setCurrentRow(row);
            return;
        }
    }
}

void SettingsWindow::showEvent(QShowEvent* event) {
    if (pendingPane) {
        selectPane(*pendingPane);
        pendingPane.reset();
    }
    QWidget::showEvent(event);
}

}  // namespace orvane
