#pragma once
// IndexPane: where the index lives and how large it is, when it last changed,
// the search model in use and what the indexer does; the two opt-in reading
// switches; the watched folders; how the data is stored; and the maintenance
// actions: back up and restore the organising, move the index, upgrade the
// search model, start a pass. Everything shown is read afresh from the
// application state; every action is the state's or the indexer's.

#include "base/unset_members.h"
#include "store/index_status.h"

#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;

namespace orvane {

class AppState;
class IndexHealthSection;
class MiddleElidedLabel;
class UndoManager;

namespace index_pane_text {

struct DigestProgress {
    bool running = false;
    int built = 0;
    int total = 0;
};
std::string statusText(const std::optional<IndexingProgress>& progress, const DigestProgress& digest,
                       const std::optional<std::string>& wordIndexProblem = std::nullopt,
                       const std::optional<std::string>& watchProblem = std::nullopt);
std::string searchModelText(const std::string& embedderId, bool e5Busy);
bool searchUpgradeAvailable(bool e5Downloaded, const std::string& embedderId, bool e5Busy,
                            std::optional<bool> approved);
// "Never" without a date, else the date relative to `now` ("5 minutes ago", "yesterday").
std::string lastIndexedText(std::optional<double> lastIndexed, double now);
// The page "How your data is stored" opens.
std::string dataStorageAddress();
// A folder named "Orvane" as it is, any other folder's sub-folder "Orvane".
std::filesystem::path relocationTarget(const std::filesystem::path& chosen);
// `path` with the home folder written as "~".
std::string abbreviatedPath(const std::filesystem::path& path, const std::filesystem::path& home);

}  // namespace index_pane_text

class IndexPane : public QWidget {
    Q_OBJECT
public:
    struct Alert {
        std::string message, informative;
        std::vector<std::string> buttons;  // empty: OK
    };
    // What the pane asks of the desktop; each absent one is the standard panel or alert.
    struct Hooks {
        std::function<std::optional<std::filesystem::path>(QWidget*, const std::string& suggestedName)> chooseBackupFile;
        std::function<std::optional<std::filesystem::path>(QWidget*)> chooseRestoreFile;
        std::function<std::optional<std::filesystem::path>(QWidget*, const std::filesystem::path& start)> chooseFolder;
        // The index of the button pressed.
        std::function<int(QWidget*, const Alert&)> alert;
        std::function<std::chrono::system_clock::time_point()> now;
        // Shows a listed file in the file manager; absent: the desktop's file manager.
        std::function<void(const std::string& path)> reveal;
        // Opens a web page; absent: the desktop's browser.
        std::function<void(const std::string& address)> openLink;
        // Where a restore is recorded as one undoable step; absent: not undoable.
        UndoManager* undo = nullptr;

        // Every member, and whether the one who builds it must set it.
        static constexpr auto members() {
            using S = Hooks;
            return memberList(optionalMember("chooseBackupFile", &S::chooseBackupFile, "the standard file chooser stands in"),
                              optionalMember("chooseRestoreFile", &S::chooseRestoreFile, "the standard file chooser stands in"),
                              optionalMember("chooseFolder", &S::chooseFolder, "the standard folder chooser stands in"),
                              optionalMember("alert", &S::alert, "a message box stands in"),
                              optionalMember("now", &S::now, "the system clock stands in"),
                              optionalMember("reveal", &S::reveal, "the desktop's file manager stands in"),
                              optionalMember("openLink", &S::openLink, "the desktop's browser stands in"),
                              requiredMember("undo", &S::undo));
        }
        // The required members still unset.
        std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
    };

    IndexPane(AppState& state, Hooks hooks, QWidget* parent = nullptr);
    // What it was given to reach outside itself.
    const Hooks& hooks() const { return hooks_; }
    // The section of missing and unreadable files.
    IndexHealthSection* healthSection() const { return health_; }
    ~IndexPane() override;

    void backUpOrganizing();
    void restoreOrganizing();
    void chooseIndexLocation();
    void resetIndexLocation();
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int alert(const Alert& alert);
    void relocate(const std::filesystem::path& target);
    void showHealth();

    AppState& state_;
    Hooks hooks_;
    std::vector<std::function<void()>> unobserve_;
    QLabel* size_ = nullptr;
    MiddleElidedLabel* location_ = nullptr;
    QPushButton* useDefault_ = nullptr;
    QLabel* lastIndexed_ = nullptr;
    QLabel* searchModel_ = nullptr;
    QPushButton* improve_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* watched_ = nullptr;
    QWidget* watchedList_ = nullptr;
    std::vector<std::string> watchedShown_;
    IndexHealthSection* health_ = nullptr;
    QTimer* digestTimer_ = nullptr;  // the summariser announces no progress: read while shown
    bool healthShown_ = false;  // false: the section waits for the pane to be shown
};

}  // namespace orvane
