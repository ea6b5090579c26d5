#include "ui/sidebar/inline_rename_field.h"

#include "library/sidebar_model.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

namespace orvane {

void selectNameWithoutExtension(QLineEdit& field) {
    // The selection is counted in UTF-16 units of the name before its extension.
    const QByteArray utf8 = field.text().toUtf8();
    const auto bytes = renameSelectionBytes(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    const auto length = QString::fromUtf8(utf8.constData(), static_cast<qsizetype>(bytes)).size();
    field.setSelection(0, static_cast<int>(length));
}

void takeFocusBackAfterRename(QWidget& view) {
    // Queued: the rename's end may refresh the rows and remove the field first.
    QTimer::singleShot(0, &view, [view = &view] {
        QWidget* now = QApplication::focusWidget();
        if (!now || now == view->window() || view->isAncestorOf(now)) view->setFocus(Qt::OtherFocusReason);
    });
}

InlineRenameField::InlineRenameField(const QString& initial, qreal fontPoints, OnEnd onEnd, QWidget* parent)
    : QLineEdit(initial, parent), onEnd_(std::move(onEnd)) {
    QFont f = font();
    f.setPointSizeF(fontPoints);
    setFont(f);
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(this, &QLineEdit::returnPressed, this, [this] { finish(text()); });
}

void InlineRenameField::begin() {
    if (!window() || !isVisible()) return;
    previousFocus_ = QApplication::focusWidget();
    setFocus(Qt::OtherFocusReason);
    selectNameWithoutExtension(*this);
}

void InlineRenameField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        finish(std::nullopt);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

bool InlineRenameField::event(QEvent* event) {
    // Tab ends the rename like Return, instead of moving the focus first.
    if (event->type() == QEvent::KeyPress) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            finish(text());
            return true;
        }
    }
    return QLineEdit::event(event);
}

void InlineRenameField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    finish(text());
}

void InlineRenameField::finish(std::optional<QString> text) {
    if (finished_) return;
    finished_ = true;
    // Ended from the keyboard, the field still holds the focus: it goes back to
    // whoever had it before. Ended by a click elsewhere, it stays where it went.
    if (hasFocus() && previousFocus_ && previousFocus_ != this) previousFocus_->setFocus(Qt::OtherFocusReason);
    if (onEnd_) onEnd_(std::move(text));
}

}  // namespace orvane
