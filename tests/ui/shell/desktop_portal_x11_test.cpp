// The appearance following the desktop's colour scheme, told by a settings
// portal on the session bus (the test runs under dbus-run-session).
#include "ui/shell/appearance.h"

#include "base/key_value_store.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QIcon>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvane;

namespace {

constexpr unsigned kPreferDark = 1;
constexpr unsigned kPreferLight = 2;

// Answers Read for the colour scheme the way desktop portals do.
class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    unsigned scheme = kPreferDark;

public slots:
    QDBusVariant Read(const QString& group, const QString& key) {
        if (group != "org.freedesktop.appearance" || key != "color-scheme") return QDBusVariant(QVariant());
        // The older call wraps the value twice.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }
};

void announce(unsigned scheme) {
    QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                     "org.freedesktop.portal.Settings", "SettingChanged");
    signal << QString("org.freedesktop.appearance") << QString("color-scheme")
           << QVariant::fromValue(QDBusVariant(scheme));
    QDBusConnection::sessionBus().send(signal);
}

}  // namespace

TEST(DesktopPortal, TheSystemAppearanceFollowsTheDesktopSchemeAndItsChanges) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
    FakeSettingsPortal portal;
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));

    MemoryKeyValueStore settings;
    Appearance appearance(settings);
    appearance.apply();
    appearance.updateWindowIcon();
    EXPECT_TRUE(appearance.isDark());
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
    const qint64 darkIcon = QApplication::windowIcon().cacheKey();

    portal.scheme = kPreferLight;
    announce(kPreferLight);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !appearance.isDark(); }));
    EXPECT_GE(QApplication::palette().color(QPalette::Window).lightness(), 128);
    // The icon follows a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::windowIcon().cacheKey() != darkIcon; }));

    // A mode chosen in the settings wins over the desktop.
    settings.setValue(Appearance::kModeKey, std::string("dark"));
    announce(kPreferLight);
    appearance.apply();
    EXPECT_TRUE(appearance.isDark());
    bus.unregisterService("org.freedesktop.portal.Desktop");
}

#include "desktop_portal_x11_test.moc"
