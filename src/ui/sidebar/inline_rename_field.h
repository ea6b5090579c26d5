#pragma once
// The field that renames an item where its name is drawn. It takes the focus
// when shown and selects the name without its extension; Escape cancels, and
// Return, Tab or a loss of focus commits. The outcome is reported exactly once:
// the typed text, untrimmed, on commit, none on cancel. Ended from the
// keyboard, it gives the focus back to the widget that had it before.

#include <QLineEdit>
#include <QPointer>

#include <functional>
#include <optional>

namespace orvane {

// Selects the field's text up to its extension (report.pdf selects report,
// backup.tar.gz backup.tar, Notes and .profile everything), as a rename begins.
void selectNameWithoutExtension(QLineEdit& field);
// Once an inline rename in `view` has ended: the view takes the keyboard focus
// back, unless the user gave it to something outside the view meanwhile.
void takeFocusBackAfterRename(QWidget& view);

class InlineRenameField : public QLineEdit {
    Q_OBJECT
public:
    using OnEnd = std::function<void(std::optional<QString> text)>;
    InlineRenameField(const QString& initial, qreal fontPoints, OnEnd onEnd, QWidget* parent = nullptr);

    // Focuses the field and selects the name without its extension. Called once
    // the field is placed; a field not in a window stays unfocused.
    void begin();
    bool finished() const { return finished_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    void finish(std::optional<QString> text);

    OnEnd onEnd_;
    QPointer<QWidget> previousFocus_;
    bool finished_ = false;
};

}  // namespace orvane
