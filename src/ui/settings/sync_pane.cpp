#include "ui/settings/sync_pane.h"

#include "app/app_state.h"
#include "base/key_value_store.h"
#include "base/relative_date.h"
#include "base/settings_keys.h"
#include "platform/device.h"
#include "store/device_rows.h"
#include "ui/settings/pane_parts.h"
#include "ui/kit/theme.h"

#include <QButtonGroup>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <chrono>

namespace orvane {

namespace fs = std::filesystem;
using Kind = SyncStatusModel::Phase::Kind;

namespace sync_pane_text {

Badge statusBadge(const SyncStatusModel::Phase& phase) {
    switch (phase.kind) {
    case Kind::off: return {"⊘", Tint::secondary, "Off"};
    case Kind::unentitled: return {"⊘", Tint::secondary, "Unavailable on this computer"};
    case Kind::connecting: return {"◌", Tint::secondary, "Connecting…"};
    case Kind::syncing: return {"⟳", Tint::blue, "Syncing…"};
    case Kind::upToDate: return {"✓", Tint::green, "Up to date"};
    case Kind::failed: return {"⚠", Tint::red, "Sync error"};
    case Kind::accountUnavailable:
        if (phase.accountStatus == 2) return {"⚠", Tint::orange, "Sync folder can’t be written"};
        if (phase.accountStatus == 3) return {"⚠", Tint::orange, "Sync folder not found"};
        return {"⚠", Tint::orange, "Couldn’t reach the sync folder"};
    }
    return {"⊘", Tint::secondary, "Off"};
}

std::optional<std::string> deviceRecordsHint(const SyncStatusModel::Phase& phase) {
    switch (phase.kind) {
    case Kind::accountUnavailable:
        if (phase.accountStatus == 2) {
            return "Orvane may not write into the shared sync folder. Check the folder’s permissions, then press "
                   "Try Again.";
        }
        if (phase.accountStatus == 3) {
            return "The shared sync folder isn’t there. Connect the drive or share that holds it, or choose another "
                   "folder.";
        }
        return "Orvane couldn’t reach the shared sync folder just now. Press Try Again when it is back.";
    case Kind::failed: return phase.message;
    case Kind::unentitled:
        return "Device records are kept in a shared sync folder, and none is chosen yet. Choose a folder that your "
               "computers already keep in sync.";
    default: return std::nullopt;
    }
}

Recovery recovery(const SyncStatusModel::Phase& phase) {
    if (phase.kind == Kind::unentitled) return Recovery::chooseFolder;
    if (phase.kind == Kind::accountUnavailable) {
        return phase.accountStatus == 3 ? Recovery::chooseFolder : Recovery::tryAgain;
    }
    return phase.kind == Kind::failed ? Recovery::tryAgain : Recovery::none;
}

std::string folderName(const std::string& storedPath) {
    if (storedPath.empty()) return "Not chosen";
    fs::path path(storedPath);
    if (path.filename().empty()) path = path.parent_path();  // a trailing separator
    const std::string name = path.filename().string();
    return name.empty() ? storedPath : name;
}

std::optional<std::string> folderHint(const SyncStatusModel::Phase& phase, bool folderChosen) {
    if (phase.kind == Kind::failed) return phase.message;
    if (!folderChosen) {
        return "Pick a folder that both computers already keep in sync. Orvane writes its own files there: your "
               "organizing, the list of your files, and the text and search data read from your documents — never "
               "the documents themselves or your notes on files. On your other computer, choose the same folder.";
    }
    return std::nullopt;
}

std::string lastSyncText(std::optional<double> lastSync, double now) {
    if (!lastSync) return "Never";
    const std::string text = relativeDateText(*lastSync, now);
    return text.empty() ? "Never" : text;
}

std::string deviceLabel(const DeviceRow& row) { return row.isSelf ? row.name + " (this computer)" : row.name; }

std::string deviceIconName(const DeviceRow& row, const std::string& selfSymbol) {
    const std::string symbol = !row.icon.empty() ? row.icon : row.isSelf ? selfSymbol : "laptopcomputer";
    return symbol == "macbook" || symbol == "laptopcomputer" ? "computer-laptop" : "computer";
}

Tint deviceTint(const DeviceRow& row) { return row.isSelf ? Tint::honey : Tint::secondary; }

}  // namespace sync_pane_text

namespace {

using namespace sync_pane_text;

constexpr int kBadgeSpacing = 6;
constexpr int kFolderSpacing = 10;
constexpr int kDeviceIconSize = 18;

struct MethodSegment {
    const char* value;
    const char* title;
    const char* objectName;
};
constexpr std::array kMethods{
    MethodSegment{"off", "Off", "methodOff"},
    MethodSegment{"icloud", "Device Records", "methodRecords"},
    MethodSegment{"folder", "Shared Folder", "methodFolder"},
};

QColor tintColor(Tint tint, const QPalette& palette) {
    switch (tint) {
    case Tint::secondary: return palette.color(QPalette::PlaceholderText);
    case Tint::blue: return QColor::fromRgbF(0.04f, 0.52f, 1.0f);
    case Tint::green: return QColor::fromRgbF(0.20f, 0.66f, 0.33f);
    case Tint::red: return QColor::fromRgbF(0.90f, 0.22f, 0.21f);
    case Tint::orange: return QColor::fromRgbF(1.0f, 0.58f, 0.0f);
    case Tint::honey: return Theme::honey();
    }
    return palette.color(QPalette::Text);
}

QLabel* secondaryLabel(const QString& text, const char* objectName) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QWidget* badge(const Badge& b, const char* objectName) {
    auto* box = new QWidget;
    box->setObjectName(objectName);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(kBadgeSpacing);
    auto* symbol = new QLabel(QString::fromStdString(b.symbol));
    symbol->setObjectName("badgeSymbol");
    QPalette tinted = symbol->palette();
    tinted.setColor(QPalette::WindowText, tintColor(b.tint, box->palette()));
    symbol->setPalette(tinted);
    line->addWidget(symbol);
    line->addWidget(secondaryLabel(QString::fromStdString(b.label), "badgeLabel"));
    box->setAccessibleName(QString::fromStdString(b.label));
    return box;
}

// The theme's icon drawn in one colour.
QPixmap tintedIcon(const std::string& name, const QColor& color, const QStyle* style) {
    QIcon icon = QIcon::fromTheme(QString::fromStdString(name));
    if (icon.isNull()) icon = style->standardIcon(QStyle::SP_ComputerIcon);
    QPixmap pixmap = icon.pixmap(kDeviceIconSize, kDeviceIconSize);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

QWidget* buttonLine(QPushButton* button) {
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(4, 2, 4, 0);
    layout->addWidget(button);
    layout->addStretch(1);
    return line;
}

double systemNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

SyncPane::SyncPane(AppState& state, Hooks hooks, QWidget* parent)
    : QWidget(parent), state_(state), hooks_(std::move(hooks)) {
    setObjectName("syncPane");
    if (!hooks_.now) hooks_.now = systemNow;
    selfSymbol_ = Device::symbol();  // read from the kernel's tables once
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* methodCard = new settings_parts::Card;
    auto* segments = new QWidget;
    auto* segmentLine = new QHBoxLayout(segments);
    segmentLine->setContentsMargins(0, 0, 0, 0);
    segmentLine->setSpacing(0);
    picker_ = new QButtonGroup(this);
    picker_->setExclusive(true);
    for (std::size_t i = 0; i < kMethods.size(); ++i) {
        auto* segment = new QToolButton;
        segment->setObjectName(kMethods[i].objectName);
        segment->setText(kMethods[i].title);
        segment->setAccessibleName(QString("Sync method: ") + kMethods[i].title);
        segment->setCheckable(true);
        segment->setFocusPolicy(Qt::StrongFocus);
        segment->setAutoRaise(false);
        picker_->addButton(segment, static_cast<int>(i));
        segmentLine->addWidget(segment);
    }
    segments->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    settings_parts::styleSegments(segments);
    segments->setAccessibleName("Sync this library across your computers");
    // The title wraps, so that the row fits a narrow window beside the three segments.
    auto* methodRow = new QWidget;
    auto* methodLine = new QHBoxLayout(methodRow);
    methodLine->setContentsMargins(14, 10, 14, 10);
    auto* methodTitle = new QLabel("Sync this library across your computers");
    methodTitle->setWordWrap(true);
    methodLine->addWidget(methodTitle, 1);
    methodLine->addWidget(segments);
    methodCard->addRow(methodRow);
    layout->addWidget(methodCard);
    layout->addWidget(settings_parts::footer(
        "Sync goes through a folder you choose, never through a server of ours. Device Records make your "
        "computers known to each other there; Shared Folder also writes your organizing, the list of your files "
        "and the text read from your documents there — never the documents themselves or your notes on files. "
        "Use a folder you already keep in sync (Syncthing, Nextcloud, a network share…)."));
    // Only a person's choice changes the method: the picker is set silently below.
    connect(picker_, &QButtonGroup::idClicked, this, [this](int id) {
        const std::string method = kMethods[static_cast<std::size_t>(id)].value;
        if (method != readSetting(state_.settings(), Settings::syncMethod)) chooseMethod(method);
    });

    sections_ = new QVBoxLayout;
    sections_->setContentsMargins(0, 0, 0, 0);
    sections_->setSpacing(6);
    layout->addLayout(sections_);
    layout->addStretch(1);

    for (SyncStatusModel* status : {&state_.syncStatus(), &state_.folderStatus()}) {
        const auto phase = status->phase.observe([this](const SyncStatusModel::Phase&) { rebuild(); });
        const auto last = status->lastSync.observe([this](const std::optional<double>&) { rebuild(); });
        const auto count = status->deviceCount.observe([this](const int&) { reloadDevices(); });
        const auto taken = status->idInUseElsewhere.observe([this](const bool&) { rebuild(); });
        unobserve_.push_back([status, phase, last, count, taken] {
            status->phase.unobserve(phase);
            status->lastSync.unobserve(last);
            status->deviceCount.unobserve(count);
            status->idInUseElsewhere.unobserve(taken);
        });
    }
    ticker_ = new QTimer(this);
    ticker_->setObjectName("lastSyncTicker");
    ticker_->setInterval(1000);
    connect(ticker_, &QTimer::timeout, this, [this] {
        if (lastSyncLabel_ && lastSyncOf_) {
            lastSyncLabel_->setText(QString::fromStdString(lastSyncText(lastSyncOf_->lastSync.get(), hooks_.now())));
        }
    });
    rebuild();
}

SyncPane::~SyncPane() {
    for (auto& stop : unobserve_) stop();
}

void SyncPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    rebuild();  // the relative times move on while the pane is away
    reloadDevices();
    ticker_->start();
}

void SyncPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ticker_->stop();
}

void SyncPane::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) rebuild();
}

void SyncPane::chooseMethod(const std::string& method) {
    state_.setSyncMethod(method);
    rebuild();
    reloadDevices();
}

void SyncPane::chooseFolder() {
    std::optional<fs::path> folder;
    if (hooks_.chooseFolder) {
        folder = hooks_.chooseFolder(this);
    } else {
        QFileDialog dialog(this, "Choose a folder both computers already sync (Syncthing, Nextcloud, a network share…).",
                           QDir::homePath());
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, "Use This Folder");
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            folder = fs::path(dialog.selectedFiles().front().toStdString());
        }
    }
    if (!folder || folder->empty()) return;
    state_.setSyncFolder(*folder);
    rebuild();
    reloadDevices();
}

void SyncPane::syncNow() { state_.syncNow(); }

void SyncPane::reloadDevices() {
    const int request = ++devicesRequest_;
    state_.loadDevices([this, guard = QPointer<SyncPane>(this), request](std::vector<DeviceRow> rows) {
        // A later request's answer, or a pane that went, takes nothing.
        if (!guard || request != devicesRequest_) return;
        devices_ = std::move(rows);
        rebuild();
    });
}

QWidget* SyncPane::statusCard(const SyncStatusModel& status, bool withFolderRow) {
    auto* card = new settings_parts::Card;
    if (withFolderRow) {
        const std::string stored = readSetting(state_.settings(), Settings::syncFolderPath);
        auto* control = new QWidget;
        auto* line = new QHBoxLayout(control);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(kFolderSpacing);
        auto* name = secondaryLabel(QString::fromStdString(folderName(stored)), "folderName");
        name->setToolTip(QString::fromStdString(stored));
        name->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(name);
        auto* choose = new QPushButton(stored.empty() ? "Choose…" : "Change…");
        choose->setObjectName("chooseFolder");
        choose->setAccessibleName(stored.empty() ? "Choose the sync folder" : "Change the sync folder");
        connect(choose, &QPushButton::clicked, this, &SyncPane::chooseFolder);
        line->addWidget(choose);
        card->addRow(settings_parts::row("Sync folder", control));
    }
    card->addRow(settings_parts::row("Status", badge(statusBadge(status.phase.get()), "statusBadge")));
    lastSyncLabel_ =
        secondaryLabel(QString::fromStdString(lastSyncText(status.lastSync.get(), hooks_.now())), "lastSync");
    lastSyncOf_ = &status;
    card->addRow(settings_parts::row("Last sync", lastSyncLabel_));
    return card;
}

QWidget* SyncPane::devicesCard() {
    auto* card = new settings_parts::Card;
    card->setObjectName("devicesCard");
    for (const DeviceRow& row : devices_) {
        auto* icon = new QLabel;
        icon->setObjectName(row.isSelf ? "selfDeviceIcon" : "deviceIcon");
        icon->setPixmap(tintedIcon(deviceIconName(row, selfSymbol_), tintColor(deviceTint(row), palette()), style()));
        card->addRow(settings_parts::row(QString::fromStdString(deviceLabel(row)), icon));
    }
    return card;
}

void SyncPane::rebuild() {
    const std::string method = readSetting(state_.settings(), Settings::syncMethod);
    for (std::size_t i = 0; i < kMethods.size(); ++i) {
        if (method == kMethods[i].value) {
            const QSignalBlocker quiet(picker_);
            picker_->button(static_cast<int>(i))->setChecked(true);
        }
    }
    lastSyncLabel_ = nullptr;
    lastSyncOf_ = nullptr;
    // Out of the pane at once; freed once a click on one of them has returned.
    while (QLayoutItem* item = sections_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    const auto addFooter = [this](const std::optional<std::string>& text, const char* objectName) {
        if (!text) return;
        QLabel* label = settings_parts::footer(QString::fromStdString(*text));
        label->setObjectName(objectName);
        sections_->addWidget(label);
    };
    if (method == "icloud") {
        const SyncStatusModel& status = state_.syncStatus();
        sections_->addWidget(statusCard(status, false));
        addFooter(deviceRecordsHint(status.phase.get()), "recordsHint");
        const Recovery action = recovery(status.phase.get());
        if (action != Recovery::none) {
            const bool choose = action == Recovery::chooseFolder;
            auto* button = new QPushButton(choose ? "Choose Folder…" : "Try Again");
            button->setObjectName("recovery");
            connect(button, &QPushButton::clicked, this, choose ? &SyncPane::chooseFolder : &SyncPane::syncNow);
            sections_->addWidget(buttonLine(button));
        }
    } else if (method == "folder") {
        const SyncStatusModel& status = state_.folderStatus();
        const bool chosen = !readSetting(state_.settings(), Settings::syncFolderPath).empty();
        sections_->addWidget(statusCard(status, true));
        addFooter(folderHint(status.phase.get(), chosen), "folderHint");
        if (chosen) {
            auto* button = new QPushButton("Sync Now");
            button->setObjectName("syncNow");
            // A pass under way finishes first; the engine runs the next one after it.
            button->setEnabled(status.phase.get().kind != Kind::syncing);
            connect(button, &QPushButton::clicked, this, &SyncPane::syncNow);
            sections_->addWidget(buttonLine(button));
        }
        if (status.idInUseElsewhere.get()) {
            auto* button = new QPushButton("Use a New ID");
            button->setObjectName("useNewId");
            button->setAccessibleName("Give this computer a new sync ID");
            connect(button, &QPushButton::clicked, this, [this] {
                state_.useNewSyncId();
                reloadDevices();
            });
            sections_->addWidget(buttonLine(button));
        }
    }
    if (method != "off" && !devices_.empty()) {
        sections_->addWidget(devicesCard());
        addFooter("Files on another computer stay searchable here, marked with where they live, and open when that "
                  "computer is reachable.",
                  "devicesFooter");
    }
}

}  // namespace orvane
