#pragma once
// The building blocks the settings panes share: a card (a framed group of
// rows), a row (a title with its control at the trailing edge), a divider
// between rows and a footer (a wrapped explanation under a card).

#include "base/key_value_store.h"

#include <QFrame>
#include <QString>

#include <functional>
#include <string>

class QLabel;
class QVBoxLayout;

namespace orvane::settings_parts {

// A rounded group on a faint fill that follows the light or dark appearance;
// add rows with addRow, which puts a divider between them.
class Card : public QFrame {
public:
    explicit Card(QWidget* parent = nullptr);
    void addRow(QWidget* row);
    // A row that is a column of its own, inset 14 by 12, for content that is no titled row.
    QVBoxLayout* addColumn(int spacing);
    void clear();

    // The fill: the theme's surface when dark, the text colour at 5 % otherwise.
    static QColor fill(const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* rows_;
};

// A hairline between two rows of a card, indented 14 at its leading edge.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// `title` at the leading edge and `control` at the trailing edge; the
// control's accessible name is the title.
QWidget* row(const QString& title, QWidget* control);
QLabel* footer(const QString& text);
// Draws the checkable tool buttons inside `segments` as one segmented choice,
// the chosen segment in the accent colour in either appearance.
void styleSegments(QWidget* segments);
// Calls `changed` on `owner`'s thread with each key changed in `settings`: at
// once for a change made on that thread, on its next turn for one made on
// another (dropped if `owner` has gone by then). Keep the notice as the owner's
// last member.
SettingsNotice followSettings(QObject* owner, KeyValueStore& settings, std::function<void(const std::string& key)> changed);

// `pane` in a frameless area that scrolls when it is taller than the window.
QWidget* scrolling(QWidget* pane);

}  // namespace orvane::settings_parts
