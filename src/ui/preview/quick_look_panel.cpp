#include "ui/preview/quick_look_panel.h"

#include "library/library_view_model.h"
#include "ui/files/placeholder_card.h"
#include "ui/preview/preview_dispatch.h"
#include "ui/kit/theme.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include <filesystem>

namespace orvane {

QuickLookPanel::QuickLookPanel(ThumbnailCache& thumbnails, QWidget* window)
    : QWidget(window, Qt::Tool), thumbnails_(thumbnails) {
    setObjectName("quickLookPanel");
    setAccessibleName("Quick Look");
    setWindowTitle("Quick Look");
    resize(kWidth, kHeight);
    // The panel itself takes the keys (its arrows and Space), not the preview's buttons.
    setFocusPolicy(Qt::StrongFocus);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    card_ = new PlaceholderCard(this);
    layout_->addWidget(card_);
    QPalette surface = palette();
    surface.setColor(QPalette::Window, Theme::colors(Theme::isDark(palette())).surface);
    setPalette(surface);
    setAutoFillBackground(true);
}

PlaceholderCard* QuickLookPanel::card() const { return card_->isHidden() ? nullptr : card_; }

void QuickLookPanel::toggle(const std::vector<std::string>& paths) {
    if (isVisible()) {
        hide();
        return;
    }
    paths_ = paths;
    reload();
    if (QWidget* window = parentWidget()) {
        // Centred over the library window the first time; where the user left it afterwards.
        if (!property("placed").toBool()) {
            move(window->geometry().center() - rect().center());
            setProperty("placed", true);
        }
    }
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void QuickLookPanel::refresh(const std::vector<std::string>& paths) {
    if (!isVisible() || paths == paths_) return;
    paths_ = paths;
    reload();
}

void QuickLookPanel::reload() {
    ++reloads_;
    if (preview_) {
        preview_->hide();
        preview_->deleteLater();
        preview_ = nullptr;
    }
    const auto model = model_.lock();
    if (paths_.empty() || !model) {
        setWindowTitle("Quick Look");
        card_->setContent("No Selection", "edit-find-symbolic", "Select a file to preview it here.");
        card_->show();
        return;
    }
    // The first path, as the library knows it when it is selected there.
    const std::string& path = paths_.front();
    RecordItem record;
    record.path = path;
    record.name = std::filesystem::path(path).filename().string();
    for (const RecordItem& selected : model->selectedRecords()) {
        if (selected.id >= 0 && selected.path == path) {
            record = selected;
            break;
        }
    }
    QString title = QString::fromStdString(record.name);
    if (paths_.size() > 1) title += QString(" \u2014 1 of %1").arg(paths_.size());
    setWindowTitle(title);
    card_->hide();
    PreviewRequest request;
    request.record = record;
    // The arrows walk the selection and Space closes the panel, wherever the pointer is.
    request.pageKeys = PageKeys::pageKeysOnly;
    preview_ = PreviewDispatch::makePreview(request, PreviewServices{model_, &thumbnails_}, this);
    layout_->addWidget(preview_);
    preview_->show();
}

void QuickLookPanel::keyPressEvent(QKeyEvent* event) {
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up: step = -1; break;
    case Qt::Key_Right:
    case Qt::Key_Down: step = 1; break;
    case Qt::Key_Space:
    case Qt::Key_Escape:
        hide();
        event->accept();
        return;
    default: QWidget::keyPressEvent(event); return;
    }
    const auto model = model_.lock();
    // Clamped at the ends and still taken; with no rows the key is not ours.
    if (model && model->moveSelection(step)) {
        event->accept();
        return;
    }
    event->ignore();
}

}  // namespace orvane
