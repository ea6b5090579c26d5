#include "ui/settings/shortcut_recorder.h"

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "ui/settings/pane_parts.h"

#include <QApplication>
#include <QKeyEvent>

namespace orvane {

std::optional<HotKeyChoice> hotKeyChoice(const QKeyEvent& event) {
    std::uint32_t modifiers = 0;
    if (event.modifiers() & Qt::ControlModifier) modifiers |= HotKeyChoice::kControl;
    if (event.modifiers() & Qt::AltModifier) modifiers |= HotKeyChoice::kOption;
    if (event.modifiers() & Qt::ShiftModifier) modifiers |= HotKeyChoice::kShift;
    if (event.modifiers() & Qt::MetaModifier) modifiers |= HotKeyChoice::kCommand;
    // On X the event carries the keysym; elsewhere it is derived from Qt's key.
    std::uint32_t keysym = event.nativeVirtualKey();
    const int key = event.key();
    if (keysym == 0) {
        if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9) ||
            (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde))
            keysym = static_cast<std::uint32_t>(key);  // Latin-1 keysyms are the characters
        else if (key >= Qt::Key_F1 && key <= Qt::Key_F20)
            keysym = 0xffbe + static_cast<std::uint32_t>(key - Qt::Key_F1);
    }
    if (keysym == 0) return std::nullopt;
    return HotKeyChoice::fromKeysym(keysym, modifiers);
}

namespace {

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock: return true;
    default: return false;
    }
}

}  // namespace

ShortcutRecorder::ShortcutRecorder(KeyValueStore& settings, Update update, QWidget* parent)
    : QPushButton(parent), settings_(settings), update_(std::move(update)) {
    setObjectName("shortcutRecorder");
    setMinimumWidth(kMinimumWidth);
    setAccessibleName("Drop shelf shortcut");
    connect(this, &QPushButton::clicked, this, [this] { recording_ ? stop() : start(); });
    // The title follows the stored shortcut, whoever changes it.
    notices_.on(Settings::dropzoneKeyLabel, [this] {
        if (!recording_) showStored();
    });
    notice_ = settings_parts::followSettings(this, settings_, [this](const std::string& key) { notices_.changed(key); });
    showStored();
}

ShortcutRecorder::~ShortcutRecorder() {
    notice_.stop();
    stop();
}

void ShortcutRecorder::showStored() {
    setText(QString::fromStdString(readableHotKeyLabel(readSetting(settings_, Settings::dropzoneKeyLabel))));
}

void ShortcutRecorder::start() {
    if (recording_) return;
    recording_ = true;
    setText(kRecordingTitle);
    // Every key press in the application comes here first while recording.
    qApp->installEventFilter(this);
}

void ShortcutRecorder::stop() {
    if (!recording_) return;
    recording_ = false;
    qApp->removeEventFilter(this);
    showStored();
}

void ShortcutRecorder::hideEvent(QHideEvent* event) {
    stop();  // a recording never outlives the pane
    QPushButton::hideEvent(event);
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event) {
    if (!recording_) return QPushButton::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();  // no menu shortcut acts while a key is being recorded
        return true;
    }
    if (event->type() == QEvent::KeyRelease) return true;
    if (event->type() != QEvent::KeyPress) return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (isModifierKey(key.key())) return true;  // the modifiers come before the key
    take(key);
    return true;
}

void ShortcutRecorder::take(const QKeyEvent& key) {
    if (key.key() == Qt::Key_Escape) {
        stop();
        return;
    }
    const auto held = key.modifiers();
    const bool hasModifier = held & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const auto choice = hasModifier ? hotKeyChoice(key) : std::nullopt;
    if (!choice) {
        QApplication::beep();
        emit refused();
        stop();
        return;
    }
    if (update_) update_(*choice);
    else choice->store(settings_);
    stop();
}

}  // namespace orvane
