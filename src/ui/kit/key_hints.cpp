#include "ui/kit/key_hints.h"

#include <QKeySequence>

namespace orvane::KeyHints {

QString keys(CommandId command) {
    const std::string_view portable = commandRow(command).keys;
    return QKeySequence(QString::fromUtf8(portable.data(), static_cast<qsizetype>(portable.size())),
                        QKeySequence::PortableText)
        .toString(QKeySequence::NativeText);
}

QString withKeys(const QString& text, CommandId command) { return text + " (" + keys(command) + ")"; }

}  // namespace orvane::KeyHints
