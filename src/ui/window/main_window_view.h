#pragma once
// The library window: the sidebar and the file area side by side, the toolbar
// with the scope title and the search field, the status bar, the preview and
// Info panes, the Ask launcher and panel, banners, the disconnected-drive cover
// and the glow shown while files are dragged over it. A thin skin over the
// window's library view model, which makes every decision.

#include "base/unset_members.h"
#include "base/settings_keys.h"
#include "library/library_organise.h"
#include "library/record_order.h"

#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QParallelAnimationGroup;
class QPropertyAnimation;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace orvane {

class OrganizeSheet;
class SmartFolderEditor;

class ActiveLibrary;
class AppState;
class UndoManager;
class AskLauncher;
class AskPanelFrame;
class DropGlow;
class FileViews;
struct IndexAvailability;
class IndexReconnectCover;
class IndexingStatus;
class InfoSidebarView;
class KeyValueStore;
class LibraryViewModel;
class PaneSplit;
class PreviewPane;
class FullScreenViewer;
class QuickLookPanel;
class RecordListView;
class SimilarImagesBanner;
class StatusBar;
class SyncStatusModel;
class ToolbarSearchField;
class ViewOptions;
class WarmCanvas;

// What the window needs of the application around it. The statuses may be
// absent (nothing is reported then); absent actions do nothing.
struct MainWindowServices {
    std::shared_ptr<LibraryViewModel> model;
    IndexingStatus* indexing = nullptr;
    IndexAvailability* availability = nullptr;
    // Imports what was dropped (paths, file URLs, web links) and hands the ids
    // of the files it recorded to `done`, now or when the import ends.
    std::function<void(std::vector<std::string> items, std::function<void(std::vector<std::int64_t>)> done)>
        importDropped;
    std::function<void()> relaunch;
    // Shows a modal alert and returns the answer; absent, nothing is asked.
    std::function<LibraryAlertAnswer(const LibraryAlert&)> presentAlert;
    // Whether the launch asked for a reset (Shift, Control and Alt held), clearing the request.
    std::function<bool()> takeGestureReset;
    std::function<void()> useLocalIndexInstead;
    // The "Add Files and Folders…" chooser, offered while the library is empty.
    std::function<void()> addFiles;
    // An indexing pass, forced or not; returns at once.
    std::function<void(bool force)> requestIndexRun;
    // The two sync methods' statuses: the status bar says when the chosen one
    // cannot run or fails.
    SyncStatusModel* folderSyncStatus = nullptr;
    SyncStatusModel* recordsSyncStatus = nullptr;

    // Every member, and whether the one who builds it must set it.
    static constexpr auto members() {
        using S = MainWindowServices;
        return memberList(requiredMember("model", &S::model),
                          requiredMember("indexing", &S::indexing),
                          requiredMember("availability", &S::availability),
                          requiredMember("importDropped", &S::importDropped),
                          requiredMember("relaunch", &S::relaunch),
                          requiredMember("presentAlert", &S::presentAlert),
                          requiredMember("takeGestureReset", &S::takeGestureReset),
                          requiredMember("useLocalIndexInstead", &S::useLocalIndexInstead),
                          requiredMember("addFiles", &S::addFiles),
                          requiredMember("requestIndexRun", &S::requestIndexRun),
                          requiredMember("folderSyncStatus", &S::folderSyncStatus),
                          requiredMember("recordsSyncStatus", &S::recordsSyncStatus));
    }
    // The required members still unset.
    std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
};

class MainWindowView : public QMainWindow {
    Q_OBJECT
public:
    // Settings the window reads and writes; the View menu and the status bar share them.
    static constexpr std::string_view kShowSidebarKey = Settings::showSidebar.key;
    static constexpr std::string_view kShowPreviewPaneKey = Settings::showPreviewPane.key;
    static constexpr std::string_view kPreviewPaneHeightKey = Settings::previewPaneHeight.key;
    static constexpr std::string_view kInfoSidebarWidthKey = Settings::infoSidebarWidth.key;

    MainWindowView(KeyValueStore& settings, MainWindowServices services, QWidget* parent = nullptr);
    ~MainWindowView() override;

    // Becomes the running application's library window: the state's way into
    // this window's library while it lives, and the floating quick preview.
    // The composition root (ui/shell/wiring) calls it as it builds the window.
    void joinApplication(AppState& state);

    // The first size of a window on a screen with that much room: the default
    // size, within the room a title bar and a desktop panel leave.
    static QSize initialSize(const QSize& room);
    // A saved frame fitted to a screen's available `room`: no larger than the
    // room (nor smaller than `least`) and moved inside it as far as it fits.
    static QRect fittedFrame(const QRect& frame, const QRect& room, const QSize& least);
    // Fits the window, as restored from a saved frame, to its screen's room.
    void fitToScreen();

    // Puts the sidebar into its column; until then the column shows an empty panel.
    void setSidebar(QWidget* sidebar);
    // Puts the Overview in the file area's place, shown while no sidebar item
    // is selected; until then an empty-library hint stands there.
    void setOverview(QWidget* overview);
    QWidget* overview() const { return overviewContent_; }
    QWidget* sidebar() const { return sidebar_; }
    LibraryViewModel& model() const { return *services_.model; }
    const MainWindowServices& services() const { return services_; }

    // Opens Settings ▸ Ask Orvane, for the organise sheet that has no model to suggest with.
    void setModelSettingsOpener(std::function<void()> open) { showModelSettings_ = std::move(open); }
    // Opens the Sync pane, for the status bar's word on sync.
    void setSyncSettingsOpener(std::function<void()> open) { showSyncSettings_ = std::move(open); }

    // Reduced motion: views, the Ask panel and the launcher change without animation.
    void setReduceMotion(bool on);
    QParallelAnimationGroup* askMotion() const { return askMotion_; }

    // A setting changed elsewhere (the View menu, another window).
    void settingChanged(std::string_view key);
    // Imports dropped or pasted items; the files land in `cairn` when one is
    // given, as one undoable import.
    void importItems(std::vector<std::string> items, std::optional<std::int64_t> cairn);

    ToolbarSearchField* searchField() const { return searchField_; }
    StatusBar* statusBar() const { return statusBar_; }
    // Below the overview and the first-launch hint, where the status bar is not: what keeps sync from running.
    StatusBar* overviewSyncBar() const { return overviewSyncBar_; }
    FileViews* fileViews() const { return fileViews_; }
    // The list, while the display mode shows it.
    RecordListView* recordList() const;
    QSplitter* sidebarSplitter() const { return splitter_; }
    DropGlow* dropGlow() const { return glow_; }
    AskLauncher* askLauncher() const { return launcher_; }
    AskPanelFrame* askPanel() const { return askPanel_; }
    PaneSplit* previewSplit() const { return previewSplit_; }
    PreviewPane* previewPane() const { return previewPane_; }
    // The floating quick preview (Space), made by joinApplication.
    QuickLookPanel* quickLookPanel() const { return quickLook_; }
    // Opens the selected file full screen, or closes the viewer when it is open.
    void toggleFullScreenPreview();
    FullScreenViewer* fullScreenViewer() const { return fullScreen_.get(); }
    PaneSplit* infoSplit() const { return infoSplit_; }
    InfoSidebarView* infoPane() const { return infoPane_; }
    // The sheets the model asks for, while shown.
    OrganizeSheet* organizeSheet() const;
    SmartFolderEditor* smartFolderEditor() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildToolbar();
    void buildContent();
    void connectModel();
    void connectIndexing();
    void connectSync();
    void modelChanged(int property);
    void refreshStatus();
    void refreshOverview();
    void applySidebarVisibility();
    void applyPanes();
    void placeOverlays();
    void presentOrganizeSheet();
    void presentSmartFolderEditor();
    void applyTheme();
    void saveCurrentSearch();
    // The launch-gesture question: reset to defaults at the next launch?
    void handleGestureReset();
    void showDropGlow();
    // The Cairn the sidebar shows, which dropped and pasted files go into.
    std::optional<std::int64_t> selectedCairn() const;
    LibraryDisplayMode displayMode() const;
    void toggleSetting(const Setting<bool>& setting);

    KeyValueStore& settings_;
    MainWindowServices services_;
    std::unique_ptr<ViewOptions> viewOptions_;
    // This window's library as the application state reaches it, while registered.
    std::unique_ptr<ActiveLibrary> activeLibrary_;
    AppState* appState_ = nullptr;
    std::uint64_t modelToken_ = 0;
    std::vector<std::function<void()>> unsubscribe_;
    std::function<void()> showModelSettings_;
    std::function<void()> showSyncSettings_;
    bool applyingSidebar_ = false;
    bool closing_ = false;
    bool reduceMotion_ = false;

    WarmCanvas* canvas_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QWidget* sidebarColumn_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QWidget* detail_ = nullptr;
    QWidget* fileArea_ = nullptr;
    QWidget* overview_ = nullptr;
    // How to add files, in place of the overview while the library is empty.
    QWidget* firstLaunch_ = nullptr;
    QWidget* overviewContent_ = nullptr;
    SimilarImagesBanner* banner_ = nullptr;
    FileViews* fileViews_ = nullptr;
    bool importTargeted_ = false;
    bool sidebarImportTargeted_ = false;
    PaneSplit* previewSplit_ = nullptr;
    PreviewPane* previewPane_ = nullptr;
    QuickLookPanel* quickLook_ = nullptr;
    std::unique_ptr<FullScreenViewer> fullScreen_;
    PaneSplit* infoSplit_ = nullptr;
    InfoSidebarView* infoPane_ = nullptr;
    StatusBar* statusBar_ = nullptr;
    StatusBar* overviewSyncBar_ = nullptr;
    QLabel* title_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QToolButton* viewOptionsButton_ = nullptr;
    QToolButton* share_ = nullptr;
    ToolbarSearchField* searchField_ = nullptr;
    AskLauncher* launcher_ = nullptr;
    AskPanelFrame* askPanel_ = nullptr;
    bool askShown_ = false;
    QParallelAnimationGroup* askMotion_ = nullptr;
    QPropertyAnimation* askSlide_ = nullptr;
    QPropertyAnimation* askFade_ = nullptr;
    IndexReconnectCover* cover_ = nullptr;
    DropGlow* glow_ = nullptr;
    QPointer<OrganizeSheet> organizeSheet_;
    QPointer<SmartFolderEditor> smartFolderEditor_;
    // What the window does when a setting it shows changes.
    SettingsNotices notices_{settings_};
};

}  // namespace orvane
