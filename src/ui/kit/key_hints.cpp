/*
 * Turns the command table's portable shortcut text into a key sequence and native wording, so
 * menus and tooltips draw on one source.
 */
#include "ui/kit/key_hints.h"

namespace orvane::KeyHints {

QKeySequence sequence(CommandId command) {
    const std::string_view portable = commandRow(command).keys;
    // The length goes along because a string view need not end in a null byte.
    return QKeySequence(QString::fromUtf8(portable.data(), static_cast<qsizetype>(portable.size())),
                        QKeySequence::PortableText);
}

QString keys(CommandId command) { return sequence(command).toString(QKeySequence::NativeText); }

QString withKeys(const QString& text, CommandId command) { return text + " (" + keys(command) + ")"; }

}  // namespace orvane::KeyHints
