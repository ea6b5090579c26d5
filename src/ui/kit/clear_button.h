#pragma once
// The clear button of a line edit: Qt draws it as a button of its own, named
// after an action that comes without a text, so a screen reader announced it
// as just "button". Every field that offers one turns it on here, with a name.

#include <QAction>
#include <QLineEdit>
#include <QString>

namespace orvane {

inline void enableClearButton(QLineEdit& field, const QString& name) {
    field.setClearButtonEnabled(true);
    if (auto* clear = field.findChild<QAction*>("_q_qlineeditclearaction")) clear->setText(name);
}

}  // namespace orvane
