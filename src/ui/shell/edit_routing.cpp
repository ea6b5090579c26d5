/*
 * Picks what an Edit command does for the focused widget and returns it as a function to run
 * later; an empty function means the command is not offered. editActionFor() asks text widgets
 * first, then selectable labels, then looks for a slot of the command's name from the focus up to
 * its window, and last tries the current row of an item view. The actions hold their target
 * through QPointer, so one that outlives its widget does nothing.
 */
#include "ui/shell/edit_routing.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocument>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>

#include <optional>

namespace orvane {

namespace {

const char* slotName(EditCommand command) {
    switch (command) {
    case EditCommand::cut: return "cut";
    case EditCommand::copy: return "copy";
    case EditCommand::paste: return "paste";
    case EditCommand::selectAll: return "selectAll";
    }
    return "";
}

// `widget`'s slot (or invokable method) of the command's name, taking nothing.
bool hasSlot(QWidget* widget, EditCommand command) {
    // For paste this looks up "paste()". A slot whose parameters all have defaults is found as
    // well, since the meta-object also lists its shorter forms.
    const QByteArray signature = QByteArray(slotName(command)) + "()";
    const int index = widget->metaObject()->indexOfMethod(signature.constData());
    if (index < 0) return false;
    const QMetaMethod method = widget->metaObject()->method(index);
    // Signals share this method table, and a signal named like a command must not count as a way
    // to carry it out.
    return method.methodType() == QMetaMethod::Slot || method.methodType() == QMetaMethod::Method;
}

std::function<void()> invoking(QWidget* widget, EditCommand command) {
    return [target = QPointer<QWidget>(widget), command] {
        if (target) QMetaObject::invokeMethod(target.data(), slotName(command), Qt::DirectConnection);
    };
}

bool editsText(EditCommand command) { return command == EditCommand::cut || command == EditCommand::paste; }

// A text field or text area answers for itself: a read-only one copies and
// selects, but neither cuts nor takes a paste.
std::optional<std::function<void()>> forTextWidget(QWidget* widget, EditCommand command) {
    bool readOnly = false;
    if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        // A password never leaves its field.
        const bool hidden = field->echoMode() != QLineEdit::Normal;
        // Cutting would put the hidden text on the clipboard, so a field that masks its text
        // refuses cut as a read-only one does, yet still takes a paste when it is editable.
        readOnly = field->isReadOnly() || (hidden && command == EditCommand::cut);
        if (hidden && command == EditCommand::copy) return std::function<void()>();
    } else if (auto* area = qobject_cast<QTextEdit*>(widget)) {
        readOnly = area->isReadOnly();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        readOnly = plain->isReadOnly();
    } else {
        return std::nullopt;
    }
    if (readOnly && editsText(command)) return std::function<void()>();
    return invoking(widget, command);
}

// A label whose text can be selected copies and selects it.
std::optional<std::function<void()>> forLabel(QWidget* widget, EditCommand command) {
    auto* label = qobject_cast<QLabel*>(widget);
    // A label without selectable text is passed over instead of refusing, so a widget around it
    // can still answer.
    if (!label || !(label->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)))
        return std::nullopt;
    QPointer<QLabel> target(label);
    switch (command) {
    case EditCommand::copy:
        return [target] {
            if (target && target->hasSelectedText()) QGuiApplication::clipboard()->setText(target->selectedText());
        };
    case EditCommand::selectAll:
        return [target] {
            if (!target) return;
            // The selection counts the characters shown, not those of the markup.
            QTextDocument shown;
            if (target->textFormat() == Qt::PlainText ||
                (target->textFormat() == Qt::AutoText && !Qt::mightBeRichText(target->text()))) {
                shown.setPlainText(target->text());
            } else {
                shown.setHtml(target->text());
            }
            // characterCount() includes the document's closing paragraph separator: "<b>Hi</b>"
            // shows 2 characters but counts 3, so the length selected is 2.
            target->setSelection(0, shown.characterCount() - 1);
        };
    case EditCommand::cut:
    case EditCommand::paste: return std::function<void()>();
    }
    return std::nullopt;
}

}  // namespace

std::function<void()> editActionFor(QWidget* focus, EditCommand command) {
    if (!focus) return {};
    // The test asks only whether the focus is a text widget. The function inside may be empty, and
    // returning it then ends the search, so a read-only field's refused paste never reaches a file
    // view around it.
    if (auto text = forTextWidget(focus, command)) return *text;
    if (auto label = forLabel(focus, command)) return *label;
    // The window itself is still asked, but the climb stops there, so a dialog does not pass the
    // command on to the window that owns it.
    for (QWidget* widget = focus; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
        if (hasSlot(widget, command)) return invoking(widget, command);
    }
    // A list of the window's own (the sidebar's) copies the text of its
    // current row, as its key would.
    if (auto* view = qobject_cast<QAbstractItemView*>(focus); view && command == EditCommand::copy) {
        return [target = QPointer<QAbstractItemView>(view)] {
            // The row is read when the action runs, so the copy follows a current row that has
            // changed since the action was chosen. Without a valid row or any text, the clipboard
            // keeps what it holds.
            if (!target || !target->model() || !target->currentIndex().isValid()) return;
            const QVariant shown = target->currentIndex().data(Qt::DisplayRole);
            if (shown.canConvert<QString>() && !shown.toString().isEmpty())
                QGuiApplication::clipboard()->setText(shown.toString());
        };
    }
    return {};
}

const char* editUnavailableReason(EditCommand command) {
    switch (command) {
    case EditCommand::cut: return "Cut works in text you can edit: click into a text field first.";
    case EditCommand::copy: return "Copy works on selected text or files: select some first.";
    case EditCommand::paste: return "Paste works in a text field or the file list: click into one first.";
    case EditCommand::selectAll: return "Select All works in text and in the file list: click into one first.";
    }
    return "";
}

}  // namespace orvane
