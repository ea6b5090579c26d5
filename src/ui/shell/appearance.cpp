/*
 * Decides between a light and a dark look and puts it on the whole application. The constructor
 * records the desktop's palette and style and asks the settings portal for its colour scheme;
 * later portal signals keep that scheme current. `isDark` combines the stored mode, the scheme and
 * the recorded palette, and both `apply` and `updateWindowIcon` start from its answer. The mode is
 * read from the settings on each call, so after a setting change the two need only be called
 * again. `apply` does not touch the icon; callers update that separately.
 */
#include "ui/shell/appearance.h"

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "ui/kit/palette_tone.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QIcon>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

// The shell's images live in its static library; the linker keeps them only when asked.
static void initialiseShellResources() { Q_INIT_RESOURCE(shell); }

namespace orvane {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceGroup = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
constexpr unsigned kPreferDark = 1;
constexpr unsigned kPreferLight = 2;
// A portal that does not answer at once is treated as absent: launch must not wait on it.
constexpr int kPortalTimeoutMs = 500;

// Portals wrap the value in one variant (the older Read call in two).
constexpr int kMaxVariantNesting = 4;

// The scheme's number, unwrapping the variants the portal nests it in.
std::optional<unsigned> schemeFrom(QVariant value) {
    // A `Read` reply holding 1 arrives as a variant in a variant: two passes reach the number and
    // the type check ends the loop. The bound stops the unwrapping of a deeper value, which then
    // fails the conversion below and counts as no scheme.
    for (int depth = 0; depth < kMaxVariantNesting && value.typeId() == qMetaTypeId<QDBusVariant>(); ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const unsigned scheme = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    return scheme;
}

}  // namespace

QPalette darkPalette() {
    QPalette p;
    // Fields a shade lighter than the window, so that their outlines show.
    const QColor window(0x26, 0x27, 0x2b);
    const QColor base(0x33, 0x34, 0x39);
    const QColor text(0xe8, 0xe8, 0xea);
    const QColor disabledText(0x80, 0x80, 0x86);
    const QColor highlight(0x3a, 0x7b, 0xd5);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, base.darker(110));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, base);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, window.lighter(130));
    p.setColor(QPalette::Midlight, window.lighter(115));
    p.setColor(QPalette::Mid, window.darker(130));
    p.setColor(QPalette::Dark, window.darker(160));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, highlight.lighter(130));
    // The calls above set a role for every colour group, so the disabled text colours must come
    // after them or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabledText);
    }
    return p;
}

std::optional<AppearanceMode> appearanceModeFromRawValue(std::string_view raw) {
    if (raw == "system") return AppearanceMode::system;
    if (raw == "light") return AppearanceMode::light;
    if (raw == "dark") return AppearanceMode::dark;
    return std::nullopt;
}

const char* rawValue(AppearanceMode mode) {
    switch (mode) {
    case AppearanceMode::light: return "light";
    case AppearanceMode::dark: return "dark";
    case AppearanceMode::system: break;
    }
    return "system";
}

AppearanceMode currentAppearanceMode(const KeyValueStore& settings) {
    return appearanceModeFromRawValue(readSetting(settings, Settings::appearanceMode)).value_or(AppearanceMode::system);
}

QString windowIconResource(bool dark) {
    return dark ? QStringLiteral(":/orvane/DockIcon-dark.png") : QStringLiteral(":/orvane/DockIcon-light.png");
}

// Needs an existing QApplication, and must run before the first `apply`: the palette and style
// captured here are what `apply` later returns to, and after a switch to Fusion they would be the
// application's own. `settings` is kept by reference and must outlive this object.
Appearance::Appearance(KeyValueStore& settings, QObject* parent)
    : QObject(parent),
      settings_(settings),
      desktopPalette_(QApplication::palette()),
      desktopStyle_(QApplication::style() ? QApplication::style()->name() : QString()) {
    initialiseShellResources();
    readPortalScheme();
    // The observation lasts as long as the application: the desktop may switch at any time.
    QDBusConnection::sessionBus().connect(kPortalService, kPortalPath, kPortalSettings, "SettingChanged", this,
                                          SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
}

void Appearance::readPortalScheme() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, "Read");
    call << QString(kAppearanceGroup) << QString(kColorSchemeKey);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
    // An error reply, a timeout included, leaves the scheme unset, and `isDark` then judges by the
    // desktop's palette.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    desktopScheme_ = schemeFrom(reply.arguments().constFirst());
}

void Appearance::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    // The portal sends this signal for its other settings too.
    if (group != kAppearanceGroup || key != kColorSchemeKey) return;
    // Recorded in the fixed modes as well, so that a later return to "system" starts from the
    // current scheme. A value that is no number clears it.
    desktopScheme_ = schemeFrom(value.variant());
    if (currentAppearanceMode(settings_) == AppearanceMode::system) apply();
    // The icon is worked out when the timer fires, not now, and `this` as context drops the call
    // if the object is gone by then.
    QTimer::singleShot(kThemeChangeIconDelayMs, this, [this] { updateWindowIcon(); });
}

bool Appearance::isDark() const {
    switch (currentAppearanceMode(settings_)) {
    case AppearanceMode::light: return false;
    case AppearanceMode::dark: return true;
    case AppearanceMode::system: break;
    }
    // An unset scheme equals neither constant, so it falls through to the palette just as 0 does.
    if (desktopScheme_ == kPreferDark) return true;
    if (desktopScheme_ == kPreferLight) return false;
    return isDarkPalette(desktopPalette_);
}

void Appearance::apply() {
    const bool dark = isDark();
    // The desktop's own style and palette serve whenever they already have the
    // wanted shade; otherwise Fusion, which honours any palette, draws ours.
    if (isDarkPalette(desktopPalette_) == dark) {
        // With a light desktop palette, choosing dark takes the Fusion branch; going back to light
        // comes here and restores the recorded style by name, then its palette.
        if (!desktopStyle_.isEmpty() && QApplication::style()->name() != desktopStyle_) {
            QApplication::setStyle(desktopStyle_);
        }
        QApplication::setPalette(desktopPalette_);
    } else {
        if (QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) != 0) QApplication::setStyle("Fusion");
        // The standard palette is asked of the style in force, so the switch to Fusion has to come
        // first.
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
    }
    // Sent on every call, even when the look stayed the same, and after style and palette are set,
    // so listeners see the result.
    emit changed();
}

void Appearance::updateWindowIcon() const {
    const QPixmap image(windowIconResource(isDark()));
    if (image.isNull()) return;
    QApplication::setWindowIcon(QIcon(image));
}

}  // namespace orvane
