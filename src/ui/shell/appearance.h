#pragma once
// Appearance: the "appearanceMode" setting (follow the desktop, light or dark),
// applied to the application's palette, and the window icon that matches the
// light or dark result. Following the desktop means its freedesktop colour
// scheme (read from the settings portal over D-Bus) where a portal answers, and
// the palette the desktop gave the application otherwise.

#include "base/settings_keys.h"

#include <QObject>
#include <QPalette>
#include <QString>

#include <optional>
#include <string_view>

class QDBusVariant;

namespace orvane {

class KeyValueStore;

enum class AppearanceMode { system, light, dark };

// The exact raw values "system", "light" and "dark"; anything else gives none.
std::optional<AppearanceMode> appearanceModeFromRawValue(std::string_view raw);
const char* rawValue(AppearanceMode mode);
// The mode stored under "appearanceMode"; a missing key or an unknown value gives system.
AppearanceMode currentAppearanceMode(const KeyValueStore& settings);

// The window icon resource for the effective appearance.
QString windowIconResource(bool dark);
// The application's palette in the dark appearance.
QPalette darkPalette();

class Appearance : public QObject {
    Q_OBJECT
public:
    static constexpr std::string_view kModeKey = Settings::appearanceMode.key;
    // The icon follows a desktop theme change this long after it.
    static constexpr int kThemeChangeIconDelayMs = 100;

    // Starts observing the desktop's colour scheme.
    explicit Appearance(KeyValueStore& settings, QObject* parent = nullptr);

    // Applies the stored mode to the application.
    void apply();
    // True when the application now shows its dark appearance.
    bool isDark() const;
    // Sets the application's window icon to match; a missing image leaves it unchanged.
    void updateWindowIcon() const;

signals:
    // The effective appearance may have changed (the mode or the desktop's scheme).
    void changed();

private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void readPortalScheme();

    KeyValueStore& settings_;
    QPalette desktopPalette_;
    QString desktopStyle_;
    // The portal's "color-scheme": 0 no preference, 1 prefer dark, 2 prefer light.
    std::optional<unsigned> desktopScheme_;
};

}  // namespace orvane
