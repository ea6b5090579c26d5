#pragma once
// SyncPane: where the user chooses how the library syncs between computers —
// off, the device records, or the shared folder — picks the shared folder,
// sees each method's state, last sync and what to do about a failure, starts
// a sync by hand, and sees the computers the index knows. It reads the two
// status models of the application state and starts nothing when it is shown:
// the engines start from its actions only.

#include "base/unset_members.h"
#include "store/device_rows.h"
#include "sync/sync_status_model.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QLabel;
class QTimer;
class QVBoxLayout;

namespace orvane {

class AppState;

namespace sync_pane_text {

enum class Tint { secondary, blue, green, red, orange, honey };
struct Badge {
    std::string symbol;
    Tint tint = Tint::secondary;
    std::string label;
    bool operator==(const Badge&) const = default;
};
// The status badge of either method.
Badge statusBadge(const SyncStatusModel::Phase& phase);
// The device records' advice for a phase; absent where there is none.
std::optional<std::string> deviceRecordsHint(const SyncStatusModel::Phase& phase);
enum class Recovery { none, tryAgain, chooseFolder };
Recovery recovery(const SyncStatusModel::Phase& phase);
// The last component of the stored folder, "Not chosen" without one.
std::string folderName(const std::string& storedPath);
std::optional<std::string> folderHint(const SyncStatusModel::Phase& phase, bool folderChosen);
// "Never", or the time relative to `now` ("5 minutes ago").
std::string lastSyncText(std::optional<double> lastSync, double now);
// The row's name, " (this computer)" after this machine's.
std::string deviceLabel(const DeviceRow& row);
// The icon theme's name for the row's symbol, and its tint.
std::string deviceIconName(const DeviceRow& row, const std::string& selfSymbol);
Tint deviceTint(const DeviceRow& row);

}  // namespace sync_pane_text

class SyncPane : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // The folder chooser; absent: the standard one. None when cancelled.
        std::function<std::optional<std::filesystem::path>(QWidget*)> chooseFolder;
        // Seconds since 1970; absent: the system clock.
        std::function<double()> now;

        // Every member, and whether the one who builds it must set it.
        static constexpr auto members() {
            using S = Hooks;
            return memberList(optionalMember("chooseFolder", &S::chooseFolder, "the standard folder chooser stands in"),
                              optionalMember("now", &S::now, "the system clock stands in"));
        }
        // The required members still unset.
        std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
    };

    SyncPane(AppState& state, Hooks hooks, QWidget* parent = nullptr);
    // What it was given to reach outside itself.
    const Hooks& hooks() const { return hooks_; }
    ~SyncPane() override;

    // What the picker does when the user changes it: the method, then the devices.
    void chooseMethod(const std::string& method);
    void chooseFolder();
    // "Sync Now" and "Try Again".
    void syncNow();
    // The devices table, read off the main thread.
    void reloadDevices();
    const std::vector<DeviceRow>& devices() const { return devices_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    QWidget* statusCard(const SyncStatusModel& status, bool withFolderRow);
    QWidget* devicesCard();

    AppState& state_;
    Hooks hooks_;
    QButtonGroup* picker_ = nullptr;
    QVBoxLayout* sections_ = nullptr;
    std::vector<DeviceRow> devices_;
    std::string selfSymbol_;  // this computer's kind, when its row has no icon
    int devicesRequest_ = 0;
    // "Last sync" of the method shown, read again every second while the pane
    // is shown ("lastSyncTicker"), so that its relative time moves on.
    QTimer* ticker_ = nullptr;
    QLabel* lastSyncLabel_ = nullptr;
    const SyncStatusModel* lastSyncOf_ = nullptr;
    std::vector<std::function<void()>> unobserve_;
};

}  // namespace orvane
