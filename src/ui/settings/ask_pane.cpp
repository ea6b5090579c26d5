/*
 * Shows a switch and, below it, two cards of model rows: the catalog, served by engine_, and the
 * single model of standard_. Rows are not updated in place; rebuildRows empties both cards and
 * makes every row again from the engine's progress, completion and disk bytes. It runs at
 * construction, whenever the pane is shown, and on an engine's notice while the pane is visible.
 * Each row is reduced to one RowState, which picks its status line and buttons, and the buttons
 * only call the engine, whose next notice redraws the row. Both engines are held by reference and
 * must outlive the pane.
 */
#include "ui/settings/ask_pane.h"

#include "base/settings_keys.h"

#include "answer/local_model.h"
#include "answer/local_model_engine.h"
#include "app/app_state.h"
#include "base/display_text.h"
#include "base/key_value_store.h"
#include "ui/ask/model_download_sheet.h"
#include "ui/settings/pane_parts.h"
#include "ui/kit/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace orvane {

namespace ask_pane_text {

// The order of the tests decides. A running download wins over whatever is on disk, and a complete
// model over its byte count. What remains is told apart by bytes: 0 is not downloaded, while even
// 1 byte of an incomplete model counts as paused.
RowState rowState(bool downloading, bool downloaded, std::int64_t bytesOnDisk) {
    if (downloading) return RowState::downloading;
    if (downloaded) return RowState::onThisComputer;
    if (bytesOnDisk < 1) return RowState::notDownloaded;
    return RowState::paused;
}

std::string approxSize(double approxGB) { return LocalModel::sizeText(approxGB); }

std::string statusLine(RowState state, std::int64_t bytesOnDisk, double approxGB) {
    switch (state) {
    case RowState::onThisComputer:
        return "On this computer · " + byteCountText(bytesOnDisk);
    case RowState::notDownloaded:
        return "Not downloaded · ~" + approxSize(approxGB);
    case RowState::paused:
        return "Paused · " + byteCountText(bytesOnDisk) + " of ~" + approxSize(approxGB) + " so far";
    case RowState::downloading:
        // A running download has a bar and a percentage in place of this line, so the result is
        // empty.
        break;
    }
    return {};
}

// Truncated, not rounded, so 0.999 gives 99% and 100% does not appear before the fraction reaches
// 1.
std::string percent(double fraction) { return std::to_string(static_cast<int>(std::trunc(fraction * 100))) + "%"; }

}  // namespace ask_pane_text

namespace {

using ask_pane_text::RowState;

constexpr int kProgressWidth = 140;

const char* const kAnsweringFooter =
    "Ask Orvane reads the files in your library and answers questions about them — like a librarian who has read "
    "everything you've saved. Everything happens on this computer; your files and questions are never sent "
    "anywhere. Turning it off removes Ask Orvane from the sidebar and menus. Ask Orvane is happiest with 16GB+.";

const char* const kModelsFooter =
    "A model is the “brain” behind Ask Orvane’s answers. Bigger brains give better answers but take up more disk "
    "space. Each downloads once, after you have seen its size and said yes. Every file is checked as it arrives. "
    "Downloads can be paused and picked up later right where "
    "they left off — even after quitting Orvane. Deleting a model just frees up disk space; you can always download "
    "it again. Which model answers is chosen right in the Ask Orvane panel.";

const char* const kStandardFooter =
    "The standard model answers with the Fast engine, suggests tags and Cairns, and writes the one-line summaries "
    "of your files. It is small and downloads once.";

// Small secondary text at nine tenths of the label's font, so 10 pt becomes 9 pt. The colour is
// given as a palette role, so it follows the palette; a caller who wants a fixed colour has to set
// the palette as well.
QLabel* caption(const QString& text, QPalette::ColorRole role = QPalette::PlaceholderText) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setForegroundRole(role);
    label->setWordWrap(true);
    return label;
}

// Turns "a/b" into "a-b". The result goes only into the row's object name; the engine is given the
// model itself.
QString slug(const LocalModel& model) {
    QString id = QString::fromStdString(model.id);
    return id.replace('/', '-');
}

}  // namespace

AskPane::AskPane(KeyValueStore& settings, LocalModelEngine& engine, LocalModelEngine& standard,
                 std::function<std::uint64_t()> physicalMemory, bool answeringEnabled, Hooks hooks, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      engine_(engine),
      standard_(standard),
      physicalMemory_(std::move(physicalMemory)),
      hooks_(std::move(hooks)) {
    setObjectName("askPane");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* top = new settings_parts::Card;
    enabled_ = new QCheckBox;
    enabled_->setObjectName("answeringEnabled");
    enabled_->setChecked(answeringEnabled);
    top->addRow(settings_parts::row("Ask Orvane", enabled_));
    layout->addWidget(top);
    layout->addWidget(settings_parts::footer(kAnsweringFooter));

    // The headings, cards and footers share this one container, so a single setVisible shows or
    // hides them together.
    models_ = new QWidget;
    auto* models = new QVBoxLayout(models_);
    models->setContentsMargins(0, 0, 0, 0);
    const auto heading = [&](const QString& text) {
        auto* label = new QLabel(text);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        label->setContentsMargins(14, 0, 14, 6);
        models->addWidget(label);
    };
    heading("Big Models");
    card_ = new settings_parts::Card;
    card_->setObjectName("modelsCard");
    models->addWidget(card_);
    models->addWidget(settings_parts::footer(kModelsFooter));
    heading("Standard Model");
    standardCard_ = new settings_parts::Card;
    standardCard_->setObjectName("standardModelCard");
    models->addWidget(standardCard_);
    models->addWidget(settings_parts::footer(kStandardFooter));
    layout->addWidget(models_);
    models_->setVisible(answeringEnabled);

    // Connected after setChecked above, so setting the starting state does not run
    // answeringToggled, which would write the setting.
    connect(enabled_, &QCheckBox::toggled, this, &AskPane::answeringToggled);
    // A hidden pane skips the work; showEvent catches up on what it missed. The returned id is
    // kept because the destructor needs it to unsubscribe.
    observer_ = engine_.observe([this] {
        if (isVisible()) rebuildRows();
    });
    standardObserver_ = standard_.observe([this] {
        if (isVisible()) rebuildRows();
    });
    rebuildRows();
}

// The observers capture this, so an engine that lives on after the pane would otherwise call into
// a destroyed object.
AskPane::~AskPane() {
    engine_.unobserve(observer_);
    standard_.unobserve(standardObserver_);
}

// Notices that came while the pane was hidden were ignored, so the rows may be out of date and are
// made again before the pane appears.
void AskPane::showEvent(QShowEvent* event) {
    rebuildRows();
    QWidget::showEvent(event);
}

// Stores the new state before the panel is closed, so the setting is already off when the hook
// runs. The hook may be unset, and turning answering on does not call it.
void AskPane::answeringToggled(bool on) {
    settings_.setValue(Settings::answeringEnabled.key, on);
    models_->setVisible(on);
    if (!on && hooks_.closeAskPanel) hooks_.closeAskPanel();
}

void AskPane::rebuildRows() {
    standardCard_->clear();
    standardCard_->addRow(modelRow(standard_, standard_.model()));
    card_->clear();
    for (const LocalModel& model : LocalModel::catalog()) card_->addRow(modelRow(engine_, model));
}

// Builds one row from the engine's state at this moment. The caller puts it into a card, and
// nothing here is kept in a member.
QWidget* AskPane::modelRow(LocalModelEngine& engine, const LocalModel& model) {
    const std::uint64_t memory = physicalMemory_();
    const auto& progress = engine.downloadProgress();
    // This iterator points into the engine's own map and is good only while the row is being
    // built. The button actions must not capture it.
    const auto running = progress.find(model.id);
    const std::int64_t bytes = engine.diskBytes(model);
    // Being listed in the progress map is what makes a download running, even at a fraction of 0.
    const RowState state = ask_pane_text::rowState(running != progress.end(), engine.isDownloaded(model), bytes);

    auto* row = new QWidget;
    row->setObjectName("model-" + slug(model));
    row->setAccessibleName(QString::fromStdString(model.name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(12);

    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    auto* name = new QLabel(QString::fromStdString(model.name));
    QFont medium = name->font();
    medium.setWeight(QFont::Medium);
    name->setFont(medium);
    titleLine->addWidget(name);
    // The engine is compared by address because standard_ has a model() too: its one row is built
    // from exactly that model, so without this test it would carry the badge at all times.
    if (&engine == &engine_ && engine_.model() == model) {
        auto* badge = new QLabel("In Use");
        badge->setObjectName("inUse");
        const QColor honey = Theme::honey();
        // The same colour serves as text and, with an alpha of 64 out of 255, as a background at
        // about a quarter strength. Each arg call fills the lowest marker left, so their order
        // must follow %1 to %4.
        badge->setStyleSheet(QString("QLabel { color: %1; background: rgba(%2, %3, %4, 64); border-radius: 7px; "
                                     "padding: 1px 5px; font-size: 9pt; font-weight: 600; }")
                                 .arg(honey.name())
                                 .arg(honey.red())
                                 .arg(honey.green())
                                 .arg(honey.blue()));
        titleLine->addWidget(badge);
    }
    titleLine->addStretch(1);
    text->addLayout(titleLine);

    auto* detail = caption(QString::fromStdString(model.displayDetail(memory)));
    detail->setObjectName("detail");
    // A model too big for this computer's memory is only coloured differently; its buttons stay
    // the same.
    if (!model.fits(memory)) {
        QPalette warn = detail->palette();
        warn.setColor(QPalette::WindowText, QColor(0xd9, 0x6b, 0x00));
        detail->setPalette(warn);
        // caption gave the label the PlaceholderText role, so the new WindowText colour would not
        // show without this switch.
        detail->setForegroundRole(QPalette::WindowText);
    }
    text->addWidget(detail);

    auto* buttons = new QHBoxLayout;
    // Adds a button to this row, in the order of the calls below. The pane is the connection's
    // context, so the action cannot run after the pane is gone.
    auto button = [&](const QString& title, const QString& objectName, auto action) {
        auto* b = new QPushButton(title);
        b->setObjectName(objectName);
        // Several rows have a button with the same title; adding the model's name lets a screen
        // reader tell them apart.
        b->setAccessibleName(title + " " + QString::fromStdString(model.name));
        connect(b, &QPushButton::clicked, this, action);
        buttons->addWidget(b);
    };
    // The actions run long after this call, when the model reference may no longer be valid, so
    // they capture a copy.
    const LocalModel copy = model;
    if (state == RowState::downloading) {
        auto* bar = new QProgressBar;
        bar->setObjectName("progress");
        bar->setFixedWidth(kProgressWidth);
        // A thousand steps let the bar move between whole percents: a fraction of 0.4375 sets it
        // to 437 while the text says 43%.
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(running->second * 1000));
        bar->setTextVisible(false);
        bar->setAccessibleName("Download progress of " + QString::fromStdString(model.name));
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->setContentsMargins(0, 2, 0, 0);
        line->addWidget(bar);
        auto* percent = caption(QString::fromStdString(ask_pane_text::percent(running->second)));
        percent->setObjectName("status");
        line->addWidget(percent);
        line->addStretch(1);
        text->addLayout(line);
        // The only button while downloading; Delete comes back once the download is no longer
        // running.
        button("Pause", "pause", [&engine, copy] { engine.pauseDownload(copy); });
    } else {
        auto* status = caption(QString::fromStdString(ask_pane_text::statusLine(state, bytes, model.approxGB)));
        status->setObjectName("status");
        text->addWidget(status);
        // A failure is shown next to the state and does not change it: with some bytes on disk the
        // row still reads as paused and offers Resume.
        if (const std::string failure = engine.downloadFailure(model); !failure.empty()) {
            auto* why = caption(QString::fromStdString(failure), QPalette::WindowText);
            why->setObjectName("failure");
            QPalette warn = why->palette();
            warn.setColor(QPalette::WindowText, QColor(0xc0, 0x39, 0x2b));
            why->setPalette(warn);
            text->addWidget(why);
        }
        if (state == RowState::notDownloaded)
            button("Download\u2026", "download", [this, &engine, copy] {
                ModelDownloadSheet::ask(this, engine, copy, physicalMemory_());
            });
        // Starts at once, without the sheet that comes before a first download.
        if (state == RowState::paused) button("Resume", "resume", [&engine, copy] { engine.startDownload(copy); });
        // Covers paused as well as complete models, so a partial download can be removed too.
        if (state != RowState::notDownloaded) button("Delete…", "delete", [this, &engine, copy] { confirmDelete(engine, copy); });
    }
    layout->addLayout(text, 1);
    layout->addLayout(buttons);
    return row;
}

// Asks first and deletes only on a press of Delete. exec runs its own event loop, so downloads can
// report, and the rows be rebuilt, while the question is open.
void AskPane::confirmDelete(LocalModelEngine& engine, const LocalModel& model) {
    QMessageBox box(QMessageBox::Warning, "Delete Model",
                    QString::fromStdString("Delete " + model.name + " from this computer?"), QMessageBox::NoButton,
                    this);
    box.setObjectName("deleteModel");
    // The size is read once, when the question is put, and does not change while the box is open.
    box.setInformativeText(QString::fromStdString("This frees up " + byteCountText(engine.diskBytes(model)) +
                                                  " of disk space. You can download it again anytime."));
    QPushButton* remove = box.addButton("Delete", QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    // Return presses Delete, and Escape presses Cancel.
    box.setDefaultButton(remove);
    box.exec();
    // Closing the box counts as Cancel, so the model stays.
    if (box.clickedButton() == remove) engine.deleteModel(model);
}

}  // namespace orvane
