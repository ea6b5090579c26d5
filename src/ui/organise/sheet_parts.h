#pragma once
// What the two organising sheets draw alike: the hairline between their parts
// and the prominent confirming button.

class QFrame;
class QPushButton;
class QWidget;

namespace orvane::sheet_parts {

// A one-pixel line in the theme's separator colour.
QFrame* hairline(QWidget* parent);
// The confirming button in the honey colour, greyed while disabled.
void makeProminent(QPushButton* button);

}  // namespace orvane::sheet_parts
