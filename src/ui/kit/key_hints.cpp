#include "ui/kit/key_hints.h"

#include <QKeySequence>

#include <array>

namespace orvane::KeyHints {

namespace {
constexpr std::array kTable{
    Hint{"Find", "Ctrl+F"},
    Hint{"Show Sidebar", "F9"},
    Hint{"Show Preview Pane", "Ctrl+Shift+P"},
    Hint{"Show Info Pane", "Ctrl+Shift+I"},
    Hint{"Ask Orvane", "Ctrl+Shift+B"},
    Hint{"as Icons", "Ctrl+1"},
    Hint{"as Gallery", "Ctrl+4"},
};
}  // namespace

std::span<const Hint> table() { return kTable; }

QString keys(std::string_view command) {
    for (const Hint& hint : kTable) {
        if (hint.command != command) continue;
        const QString portable = QString::fromUtf8(hint.keys.data(), static_cast<qsizetype>(hint.keys.size()));
        return QKeySequence(portable, QKeySequence::PortableText).toString(QKeySequence::NativeText);
    }
    return {};
}

QString withKeys(const QString& text, std::string_view command) { return text + " (" + keys(command) + ")"; }

}  // namespace orvane::KeyHints
