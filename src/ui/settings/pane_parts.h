#pragma once
// The building blocks the settings panes share: a card (a framed group of
// rows), a row (a title with its control at the trailing edge), a divider
// between rows and a footer (a wrapped explanation under a card).

#include <QFrame>
#include <QString>

class QLabel;
class QVBoxLayout;

namespace orvane::settings_parts {

// A framed, rounded group; add rows with addRow and dividers between them.
class Card : public QFrame {
public:
    explicit Card(QWidget* parent = nullptr);
    void addRow(QWidget* row);
    // A row that is a column of its own, inset 14 by 12, for content that is no titled row.
    QVBoxLayout* addColumn(int spacing);
    void clear();

private:
    QVBoxLayout* rows_;
};

// `title` at the leading edge and `control` at the trailing edge; the
// control's accessible name is the title.
QWidget* row(const QString& title, QWidget* control);
QLabel* footer(const QString& text);
// `pane` in a frameless area that scrolls when it is taller than the window.
QWidget* scrolling(QWidget* pane);

}  // namespace orvane::settings_parts
