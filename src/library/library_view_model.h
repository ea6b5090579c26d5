#pragma once
// LibraryViewModel: the state behind one library window, independent of any
// view. It turns the sidebar selection and the search field into the rows the
// file views show, keeps the file selection, and holds everything the sidebar
// lists with its counts.
//
// Threads: every member is called on the main executor's thread and every
// change is announced there. Store queries, searches and media probing run in
// background jobs; each carries a generation number and its result is applied
// only while nothing newer has been asked for, so a late result never replaces
// a newer one. Timers (the 120 ms index-change coalescing, the 180 ms quiet
// period of the search field) run on the main executor's clock.
//
// Lifetime: made by create() and held by a shared pointer. Outside
// notifications hold it weakly; background jobs hold it until they finish.

#include "base/unset_members.h"
#include "base/executor.h"
#include "library/library_clipboard.h"
#include "library/library_menus.h"
#include "library/library_organise.h"
#include "library/library_search.h"
#include "library/library_selection.h"
#include "library/library_sidebar.h"
#include "library/sidebar_library.h"
#include "library/library_values.h"
#include "library/organize_session.h"
#include "platform/desktop_launcher.h"
#include "store/cairn_rows.h"
#include "store/favorite_rows.h"
#include "store/file_backup.h"
#include "store/index_store.h"
#include "store/tag_rows.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {

class IndexStore;
class KeyValueStore;
class SearchEngine;
class UndoManager;
class VectorIndex;
class VisualIndex;

// What the model needs of the application around it. Every member may be left
// empty: a missing subscription is never called, a missing action does
// nothing, and the defaults noted below stand in.
struct LibraryConnections {
    // Each registers a handler for the life of the process; the handler must be
    // called on the main thread (or it hops there itself, which is harmless).
    using Subscribe = std::function<void(std::function<void()> handler)>;
    Subscribe indexDidChange;     // the ".indexDidChange" notification
    Subscribe embedderDidChange;  // "Orvane.embedderDidChange"
    Subscribe volumesDidChange;   // a volume was mounted or unmounted

    // Default: the mount table (Volumes::mountedUUIDs).
    std::function<std::set<std::string>()> mountedVolumeUUIDs;
    // Asks the indexer for a pass that is not forced.
    std::function<void()> requestIndexingPass;
    // Restarts the folder watcher over the directories of the volumes now mounted.
    std::function<void()> restartWatcher;
    // The application's flags for the menu commands; called only when one changed.
    std::function<void(bool openableFileSelected, bool anythingSelected)> selectionFlagsChanged;
    // The paths of the selected files (Cairn rows left out), whenever the
    // selected ids change (the quick preview panel follows them while it is shown).
    std::function<void(const std::vector<std::string>& paths)> selectedPathsChanged;
    // Playing time of a media file in seconds; absent when it cannot be read.
    // Runs off the main thread. Default: the external media tool's probe.
    std::function<std::optional<double>(const std::string& path)> mediaDuration;
    // Runs work off the main thread. Default: the library's own worker threads.
    std::function<void(Work)> background;

    // The application's undo manager; without one nothing is registered.
    UndoManager* undoManager = nullptr;
    // Shows a modal alert and returns the answer. Default: the last button.
    std::function<LibraryAlertAnswer(const LibraryAlert&)> presentAlert;
    // The in-memory vector index that removals and restores keep in step.
    VectorIndex* vectorIndex = nullptr;
    // The application's counts after files left or came back.
    std::function<void()> refreshStats;
    // Brings restored vectors that no longer match the active embedder in line.
    std::function<void()> repairRestoredVectors;

    // The desktop. Defaults: DesktopLauncher (GIO). The error is set on failure.
    std::function<bool(const std::string& path, std::string& error)> openFile;
    std::function<bool(const std::string& path, const std::string& appId, std::string& error)> openFileWith;
    std::function<bool(const std::string& path, std::string& error)> showInFileManager;
    std::function<std::vector<DesktopApp>(const std::string& path)> applicationsFor;
    std::function<bool(const std::string& path)> isLaunchable;
    // Scopes the answering engine to these files under this label.
    std::function<void(const std::set<std::int64_t>& fileIds, const std::string& label)> askScope;
    // The image feature index that similar-image search asks.
    VisualIndex* visualIndex = nullptr;
    // The system beep, for a search that found nothing.
    std::function<void()> beep;
    // The language-model organiser; without one every run fails as unavailable.
    Organizer organizer;

    // The clipboard: what a copy puts there, and what a paste finds (the types
    // of FileClipboard::kPasteTypes at least).
    std::function<void(const ClipboardData&)> writeClipboard;
    std::function<ClipboardData()> readClipboard;
    // Imports paths as a drop would; `done` gets the files' ids on the main thread.
    std::function<void(std::vector<std::string> paths, std::function<void(std::vector<std::int64_t>)> done)>
        importPaths;
    // Shows or hides the quick preview panel over these files.
    std::function<void(const std::vector<std::string>& paths)> quickLook;
    // Prints the files; an empty list sounds the beep.
    std::function<void(const std::vector<RecordItem>& records)> printRecords;

    // Every member, and whether the one who builds it must set it.
    static constexpr auto members() {
        using S = LibraryConnections;
        return memberList(requiredMember("indexDidChange", &S::indexDidChange),
                          requiredMember("embedderDidChange", &S::embedderDidChange),
                          requiredMember("volumesDidChange", &S::volumesDidChange),
                          optionalMember("mountedVolumeUUIDs", &S::mountedVolumeUUIDs,
                              "the mount table is read by default"),
                          requiredMember("requestIndexingPass", &S::requestIndexingPass),
                          requiredMember("restartWatcher", &S::restartWatcher),
                          requiredMember("selectionFlagsChanged", &S::selectionFlagsChanged),
                          requiredMember("selectedPathsChanged", &S::selectedPathsChanged),
                          optionalMember("mediaDuration", &S::mediaDuration,
                              "the external media tool's probe stands in"),
                          optionalMember("background", &S::background,
                              "the library's own worker threads stand in"),
                          requiredMember("undoManager", &S::undoManager),
                          requiredMember("presentAlert", &S::presentAlert),
                          requiredMember("vectorIndex", &S::vectorIndex),
                          requiredMember("refreshStats", &S::refreshStats),
                          requiredMember("repairRestoredVectors", &S::repairRestoredVectors),
                          optionalMember("openFile", &S::openFile,
                              "the desktop launcher stands in"),
                          optionalMember("openFileWith", &S::openFileWith,
                              "the desktop launcher stands in"),
                          optionalMember("showInFileManager", &S::showInFileManager,
                              "the desktop launcher stands in"),
                          optionalMember("applicationsFor", &S::applicationsFor,
                              "the desktop launcher stands in"),
                          optionalMember("isLaunchable", &S::isLaunchable,
                              "the desktop launcher stands in"),
                          requiredMember("askScope", &S::askScope),
                          requiredMember("visualIndex", &S::visualIndex),
                          requiredMember("beep", &S::beep),
                          requiredMember("organizer", &S::organizer),
                          requiredMember("writeClipboard", &S::writeClipboard),
                          requiredMember("readClipboard", &S::readClipboard),
                          requiredMember("importPaths", &S::importPaths),
                          requiredMember("quickLook", &S::quickLook),
                          requiredMember("printRecords", &S::printRecords));
    }
    // The required members still unset.
    std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
};

class LibraryViewModel : public std::enable_shared_from_this<LibraryViewModel>, public SidebarLibrary {
public:
    // What an announcement is about. `everything` asks every view to redraw.
    enum class Property {
        askPanelOpen, selection, records, recentlyAdded, recordsBulkGeneration, mountedVolumeUUIDs,
        selectedRecordIDs, selectionDurationText, sortOrder, searchText, searchTerms, similarToName, isSearching,
        kindFilter, searchScope, dateFilter, matchFileNames, savedSearches, folderTree, tags, unfiledCount,
        totalCount, untaggedFileCount, cairnCounts, cairnsWithContent, smartCounts, smartFolders, cairns, favorites,
        fileViewFocusRequest, citationHighlightTerms, everything,
        editingCairnID, renamingRecordID, editingTagName, editingSmartFolder, showingSmartFolderEditor, organizeSession
    };
    using Observer = std::function<void(Property)>;

    using FavoriteEntry = LibrarySidebar::FavoriteEntry;

    using ClickPhase = LibrarySelection::ClickPhase;
    using Modifiers = LibrarySelection::Modifiers;

    // The index-change notifications of one burst become one refresh.
    static constexpr Duration kIndexChangeCoalescing = std::chrono::milliseconds(120);
    // A load slower than this writes a log line.
    static constexpr std::int64_t kSlowLoadMillis = 250;
    static constexpr Duration kDoubleClickInterval = LibrarySelection::kDoubleClickInterval;

    // Builds the model, makes it the active one, subscribes to the connections,
    // and starts the first sidebar refresh and record load (All Files). The
    // store, engine, executor and settings must outlive every job of the model.
    static std::shared_ptr<LibraryViewModel> create(IndexStore& store, SearchEngine& engine, MainExecutor& main,
                                                    KeyValueStore& settings, LibraryConnections connections = {});
    // The most recently created model while it lives; empty afterwards.
    static std::shared_ptr<LibraryViewModel> active();
    ~LibraryViewModel();
    // Waits until no model's background job is running or queued. Whoever
    // closes the store and search engine the models read calls it first, once
    // the models' owners are gone: a late job may hold the last model.
    static void waitForBackgroundWork();
    LibraryViewModel(const LibraryViewModel&) = delete;
    LibraryViewModel& operator=(const LibraryViewModel&) = delete;

    // The store the model reads; views that list a scope's files themselves read it too.
    IndexStore& store() const { return store_; }
    // The settings the window reads (the previews' font, the sidebar's colours).
    KeyValueStore& settings() const { return settings_; }
    const LibraryConnections& connections() const { return connections_; }

    // Observers hear every assignment to a property, also of an equal value.
    std::uint64_t observe(Observer observer);
    void unobserve(std::uint64_t token);

    // ---- State ----
    bool askPanelOpen() const { return askPanelOpen_; }
    void setAskPanelOpen(bool open);
    const std::optional<SidebarItem>& selection() const { return selection_; }
    // Runs the sidebar selection's change handling (file selection, saved searches, reload).
    void setSelection(std::optional<SidebarItem> item);
    const std::vector<RecordItem>& records() const { return records_; }
    const std::vector<RecordItem>& recentlyAdded() const { return recentlyAdded_; }
    std::int64_t recordsBulkGeneration() const { return recordsBulkGeneration_; }
    const std::set<std::string>& mountedVolumeUUIDs() const { return mountedVolumeUUIDs_; }
    const SortOrder& sortOrder() const { return sortOrder_; }
    // Re-sorts whatever the list holds.
    void setSortOrder(SortOrder order);
    std::int64_t fileViewFocusRequest() const { return fileViewFocusRequest_; }
    // Asks the shown file view to take the keyboard; nothing on the Overview.
    void requestFileViewFocus();
    // The user setting "orvane.ai.enabled"; true unless it holds false.
    bool aiEnabled() const;

    // ---- Records ----
    // Reloads the rows of the current scope, or re-runs the active search.
    void refreshRecords();
    // A sidebar refresh followed by refreshRecords().
    void refreshAll();

    // ---- Sidebar (library_sidebar.h) ----
    LibrarySidebar& sidebar() { return sidebar_; }
    const LibrarySidebar& sidebar() const { return sidebar_; }
    void refreshSidebar() { sidebar_.refresh(); }
    const std::vector<FolderNode>& folderTree() const { return sidebar_.folderTree(); }
    const std::vector<TagInfo>& tags() const { return sidebar_.tags(); }
    int unfiledCount() const { return sidebar_.unfiledCount(); }
    int totalCount() const { return sidebar_.totalCount(); }
    bool sidebarLoaded() const { return sidebar_.loaded(); }
    int untaggedFileCount() const { return sidebar_.untaggedFileCount(); }
    const std::map<std::int64_t, int>& cairnCounts() const { return sidebar_.cairnCounts(); }
    const std::set<std::int64_t>& cairnsWithContent() const { return sidebar_.cairnsWithContent(); }
    const std::map<std::int64_t, int>& smartCounts() const { return sidebar_.smartCounts(); }
    const std::vector<SmartFolder>& smartFolders() const { return sidebar_.smartFolders(); }
    const std::vector<Cairn>& cairns() const { return sidebar_.cairns(); }
    const std::vector<FavoriteEntry>& favorites() const { return sidebar_.favorites(); }
    static const std::map<std::string, std::string>& tagColorOverrides() { return LibrarySidebar::tagColorOverrides(); }
    std::optional<std::string> cairnName(std::int64_t id) const { return sidebar_.cairnName(id); }
    std::optional<Cairn> cairn(std::int64_t withId) const { return sidebar_.cairn(withId); }
    std::vector<std::pair<Cairn, int>> flatCairns() const { return sidebar_.flatCairns(); }
    bool isFavorite(const FavoriteRef& ref) const { return sidebar_.isFavorite(ref); }

    std::string scopeTitle() const;
    bool sidebarSelectionExpands() const;
    // Adds the favourite when it is not one, else removes it ("Add Favorite",
    // "Remove Favorite"); removing the selected favourite shows All Files.
    void toggleFavorite(const FavoriteRef& ref) override;

    // ---- Search (library_search.h) ----
    LibrarySearch& search() { return search_; }
    const LibrarySearch& search() const { return search_; }
    const std::string& searchText() const { return search_.text(); }
    void setSearchText(std::string text) { search_.setText(std::move(text)); }
    const std::vector<std::string>& searchTerms() const { return search_.terms(); }
    const std::optional<std::string>& similarToName() const { return search_.similarToName(); }
    bool isSearching() const { return search_.isSearching(); }
    const std::set<FileKindFilter>& kindFilter() const { return search_.kindFilter(); }
    void setKindFilter(std::set<FileKindFilter> kinds) { search_.setKindFilter(std::move(kinds)); }
    SearchScope searchScope() const { return search_.scope(); }
    void setSearchScope(SearchScope scope) { search_.setScope(scope); }
    SearchDateWindow dateFilter() const { return search_.dateFilter(); }
    void setDateFilter(SearchDateWindow window) { search_.setDateFilter(window); }
    bool matchFileNames() const { return search_.matchFileNames(); }
    void setMatchFileNames(bool on) { search_.setMatchFileNames(on); }
    bool searchActive() const { return search_.active(); }
    bool showsMeaningMark(const RecordItem& row) const { return search_.showsMeaningMark(row); }
    std::string searchScopeLabel() const { return search_.scopeLabel(); }
    const std::vector<SavedSearch>& savedSearches() const { return search_.savedSearches(); }
    void setSavedSearches(std::vector<SavedSearch> searches) { search_.setSavedSearches(std::move(searches)); }
    void applySavedSearch(const std::string& id) { search_.applySaved(id); }
    void deleteSavedSearch(const std::string& id) { search_.deleteSaved(id); }

    // ---- File selection (library_selection.h) ----
    LibrarySelection& fileSelection() { return fileSelection_; }
    const LibrarySelection& fileSelection() const { return fileSelection_; }
    const std::set<std::int64_t>& selectedRecordIDs() const { return fileSelection_.ids(); }
    void setSelectedRecordIDs(std::set<std::int64_t> ids) { fileSelection_.setIds(std::move(ids)); }
    std::vector<RecordItem> selectedRecords() const { return fileSelection_.records(); }
    std::optional<RecordItem> selectedRecord() const { return fileSelection_.record(); }
    const std::optional<std::string>& selectionDurationText() const { return fileSelection_.durationText(); }
    const std::vector<std::string>& citationHighlightTerms() const { return fileSelection_.citationHighlightTerms(); }
    void selectSingle(const RecordItem& record) { fileSelection_.selectSingle(record); }
    void toggleSelection(const RecordItem& record) { fileSelection_.toggle(record); }
    void selectRange(const std::vector<RecordItem>& records) { fileSelection_.selectRange(records); }
    void selectAll(const std::vector<RecordItem>& records) { fileSelection_.selectAll(records); }
    void selectAllRecords() { fileSelection_.selectAllRecords(); }
    void deselectAll() { fileSelection_.deselectAll(); }
    bool moveSelection(int delta) { return fileSelection_.move(delta); }
    void gridPress(const RecordItem& record, Modifiers held) { fileSelection_.gridPress(record, held); }
    void gridSelect(const RecordItem& record, ClickPhase phase, Modifiers held) {
        fileSelection_.gridSelect(record, phase, held);
    }
    // Shows the file in a Cairn that holds it (or All Files), selected, with the
    // terms highlighted in its preview. False when the file is gone.
    bool showInLibrary(std::int64_t fileId, const std::vector<std::string>& highlighting);

    // ---- Organising (each change one named undo step) ----
    // Undo keeps only the rows a step changed; the steps held together keep at
    // most this many bytes, the oldest giving theirs up first.
    static constexpr std::size_t kUndoMemoryCap = std::size_t{64} << 20;
    // Runs `change` (store calls only: it runs on the store's queue) between a
    // before- and an after-snapshot in one body of the store's queue, refreshes,
    // and registers a step named `name` when the organisation changed. A change
    // returns the status of its store writes (the first failure of them); one
    // that failed registers nothing and is reported with the status's sentence;
    // the result is false then. A refused change wrote nothing and is no failure.
    bool undoable(const std::string& name, const std::function<StoreStatus()>& change);
    std::size_t undoMemoryInUse() const { return undoBytes_; }

    std::optional<std::int64_t> editingCairnID() const { return editingCairnID_; }
    void setEditingCairnID(std::optional<std::int64_t> id);
    std::optional<std::int64_t> renamingRecordID() const { return renamingRecordID_; }
    // The row whose name a file view edits in place (none: no row).
    void setRenamingRecordID(std::optional<std::int64_t> id);
    const std::optional<std::string>& editingTagName() const { return editingTagName_; }
    void setEditingTagName(std::optional<std::string> name);
    const std::optional<SmartFolder>& editingSmartFolder() const { return editingSmartFolder_; }
    bool showingSmartFolderEditor() const { return showingSmartFolderEditor_; }
    // The editor sheet's buttons close it; the folder being edited stays until the next edit.
    void setShowingSmartFolderEditor(bool shown);
    void editSmartFolder(const SmartFolder& folder) override;

    // Cairns
    void createCairnInline(std::optional<std::int64_t> parentId) override;
    void commitCairnName(const Cairn& cairn, const std::optional<std::string>& name) override;
    void setCairnColor(std::int64_t id, const std::optional<std::string>& color) override;
    // Shows the note in the tree and the Cairn's row at once; the store write
    // follows in the background, after the writes asked for before it.
    void setCairnNote(const std::string& note, std::int64_t cairnId);
    bool nestCairn(std::int64_t id, std::int64_t under) override;
    void insertCairn(std::int64_t id, std::optional<std::int64_t> into, int at) override;
    void moveCairns(std::optional<std::int64_t> parentId, const std::set<int>& from, int to);
    void disconnectCairn(const Cairn& cairn) override;
    void addFiles(const std::vector<std::int64_t>& fileIds, std::int64_t toCairn) override;
    void removeFilesFromCurrentCairn(const std::vector<std::int64_t>& fileIds);
    // Asks when the tree holds files ("Delete Cairn", "Delete and Remove Files",
    // "Cancel"), then deletes the Cairn with every descendant as one undo step.
    void deleteCairn(const Cairn& cairn) override;
    void restoreDeletedCairn(const CairnBackup& backup, const std::vector<FileBackup>& removedFiles);
    // After files were imported: files them in the Cairn when there is one and
    // registers "Import File" ("Import N Files"), whose undo removes them again.
    void filesImported(const std::vector<std::int64_t>& fileIds, std::optional<std::int64_t> into);
    // Asks for a name, then makes a top-level Cairn holding the files.
    void addFilesToNewCairn(const std::vector<std::int64_t>& fileIds);
    // Whether `id` lies anywhere inside the subtree of `of`, in the tree shown.
    bool cairnIsDescendant(std::int64_t id, std::int64_t of) const;

    // Tags and smart folders
    void createTagInline(const std::vector<std::int64_t>& applyTo) override;
    void commitTagName(const std::string& current, const std::optional<std::string>& name) override;
    void renameTag(const std::string& from, const std::string& to);
    void setTagColor(const std::string& name, const std::optional<std::string>& color) override;
    void convertTagToCairn(const std::string& name) override;
    void addTag(const std::string& name, const std::vector<std::int64_t>& toFileIds) override;
    void removeTag(const std::string& name, const std::vector<std::int64_t>& fromFileIds);
    void deleteTag(const std::string& name) override;
    // Replaces the file's whole tag set as the step "Edit Tags" and shows it in
    // its row at once; a file that is no longer in the library changes nothing.
    void setTags(const std::vector<std::string>& tags, const RecordItem& record);
    void newSmartFolder() override;
    void saveSmartFolder(const SmartFolder& folder);
    // Cancel: the editor closes and its copy is dropped.
    void closeSmartFolderEditor();
    void deleteSmartFolder(const SmartFolder& folder) override;

    // Removing and trashing (each one undo step)
    // The undo record of one file moved to the Trash.
    struct TrashedFile {
        FileBackup backup;
        std::string original;
        std::optional<std::string> trashPath;      // none: nothing was moved (a missing file)
        std::optional<std::string> trashInfoPath;  // its .trashinfo
    };
    // Files another computer holds are removed only once the person agrees:
    // they leave their Cairns and tags there too.
    void removeFromLibrary(const std::vector<RecordItem>& records);
    void moveToTrash(const std::vector<RecordItem>& records);
    void restoreRemovedFiles(const std::vector<FileBackup>& backups);
    void restoreFromTrash(const std::vector<TrashedFile>& trashed);

    // File actions
    // A Cairn row selects its Cairn; a file on a drive that is not connected is
    // refused with an alert; a desktop entry or executable is shown in the file
    // manager rather than run; any other file opens in its default application.
    void open(const RecordItem& record);
    void openSelectedRecords();
    void openWith(const RecordItem& record, const std::string& appId);
    void showInFileManager(const RecordItem& record);
    // The default application first, then by name without case.
    std::vector<DesktopApp> openWithApps(const std::optional<RecordItem>& record) const;
    bool beginRenameSelection();
    void endRename(const RecordItem& record, const std::optional<std::string>& newName);
    // Sets the name shown in the library (the disk keeps its name), as one
    // undo step "Rename". A store write that fails registers nothing and says so.
    void renameFile(const RecordItem& record, const std::string& name);
    // Shows the note in the file's rows at once and stores it in the
    // background, in the order asked (a Cairn row's through setCairnNote).
    void setNote(const std::string& note, const RecordItem& record);
    struct AskContext {
        std::set<std::int64_t> fileIds;
        std::string label;
        bool operator==(const AskContext&) const = default;
    };
    std::optional<AskContext> askContext() const;
    // Quick preview of the selected files, missing ones included.
    void quickLookSelection();
    // The selected files that are on disk, in the clipboard's forms; empty when none.
    ClipboardData copiedSelection() const;
    // Puts copiedSelection() on the clipboard; with nothing to copy it is left alone.
    void copySelectionToClipboard();
    // Imports the files the clipboard names, into the Cairn shown when there is
    // one; files stay where they are. The files new to the library are one undo
    // step ("Import File"); files it held already are only filed into the Cairn
    // ("Add to Cairn"), so undoing the paste never takes them out.
    // What to do once dropped or pasted paths are imported: the new files
    // become one import step filed into `into`; files the library held
    // already are only added to that Cairn, so undoing the import keeps them.
    std::function<void(std::vector<std::int64_t>)> whenImported(const std::vector<std::string>& paths,
                                                                std::optional<std::int64_t> into);
    void pasteFromClipboard();
    void paste(const ClipboardData& data);
    // Prints the selected files, missing ones included.
    void printSelection();
    // Prints these records' files (Cairn rows left out); none left sounds the beep.
    void printRecords(const std::vector<RecordItem>& records);

    // Scope answering to these files and open the Ask panel.
    static constexpr std::size_t kAskSearchLimit = 500;
    void askOrvaneAboutCairn(std::int64_t cairnId, const std::string& label) override;
    void askOrvaneAboutTag(const std::string& name) override;
    void askOrvaneAboutInbox() override;
    // The saved query's text only; its filters are not applied.
    void askOrvaneAboutSavedSearch(const SavedSearch& search) override;
    void askOrvaneAboutSmart(const SmartFolder& folder) override;

    // Context menus. Building a record's menu first makes the clicked record
    // the only selected one when it was not selected.
    std::vector<MenuEntry> recordMenu(const RecordItem& clicked);
    std::vector<MenuEntry> blankAreaMenu();

    // Similar images: the library's images that look like this one, nearest
    // first, shown in place of the list. A result is dropped when the list or
    // the sidebar selection changed while it was being found.
    static constexpr std::size_t kSimilarImageLimit = 60;
    static constexpr float kSimilarImageMaxDistance = 0.85f;
    void findSimilarImages(const RecordItem& image);

    // Organise runs: at most one is shown; a newer run replaces it, and a late
    // answer for a replaced or closed run is dropped.
    const std::optional<OrganizeSession>& organizeSession() const { return organizeSession_; }
    // The review sheet's edits of the proposals, and its Cancel (none).
    void setOrganizeSession(std::optional<OrganizeSession> session);
    // The review sheet's ticks and renames, made in the current session's proposals.
    void editOrganizeSession(const std::function<void(OrganizeSession&)>& edit);
    void suggestOrganize(AutoOrganizer::Kind kind, const std::vector<std::int64_t>& fileIds);
    void suggestOrganize(AutoOrganizer::Kind kind, std::int64_t cairnId, const std::string& name) override;
    // Applies the accepted proposals as one undo step and closes the session.
    void applyOrganizeSession(const OrganizeSession& session);

private:
    struct OrgStep;
    std::vector<MenuEntry> cairnRowMenu(const RecordItem& row);
    std::vector<MenuEntry> fileMenu(std::vector<RecordItem> targets);
    void askAbout(const std::set<std::int64_t>& fileIds, const std::string& label);
    void redoDeleteCairn(std::int64_t rootId);
    void registerCairnRestore(CairnBackup backup, std::vector<FileBackup> removed);
    void startOrganize(AutoOrganizer::Kind kind, std::vector<std::int64_t> fileIds, std::optional<std::int64_t> sourceCairnId,
                       std::string label);
    void reportDesktopFailure(const RecordItem& record, const std::string& error);
    // For a file only another computer holds: says it cannot be `cannot` here,
    // and what to do `instead`; true when it said so.
    bool refuseElsewhere(const RecordItem& record, const std::string& cannot, const std::string& instead);
    std::optional<std::int64_t> successorAfterRemoving(const std::vector<RecordItem>& removed) const;
    void registerFileStep(std::shared_ptr<OrgStep> step, std::function<void(LibraryViewModel&, const OrgStep&)> run);
    std::vector<RecordItem> restoreBackups(const std::vector<FileBackup>& backups);
    // Deletes the file from the index and, once that is written, its rows from
    // both in-memory indexes.
    StoreStatus forgetFile(std::int64_t id);
    // Forgets the file and keeps it from coming back: its path (a file here
    // that is there) or its row standing for another computer's file joins
    // the ignored paths.
    StoreStatus removeFromIndex(const RecordItem& file);
    void removeWithoutAsking(const std::vector<RecordItem>& files);
    void afterFilesChanged();
    // Refreshes, selects the restored files and registers the step that takes them out again.
    void finishRestore(std::vector<RecordItem> restored, bool fromTrash);
    static std::size_t stepBytes(const OrgStep& step);
    void reportReleased(const OrgStep& step);
    // Tells the user that the step named `name` was not saved, and why.
    void reportUnsaved(const std::string& name, StoreStatus status);
    void registerOrgStep(std::shared_ptr<OrgStep> step, bool toBefore);
    void applyOrgStep(const std::shared_ptr<OrgStep>& step, bool toBefore);
    void rememberUndoBytes(const std::shared_ptr<OrgStep>& step);
    LibraryAlertAnswer presentAlert(const LibraryAlert& alert);

    friend class LibrarySearch;
    friend class LibrarySelection;
    friend class LibrarySidebar;

    LibraryViewModel(IndexStore& store, SearchEngine& engine, MainExecutor& main, KeyValueStore& settings,
                     LibraryConnections connections);
    void start();

    void announce(Property property);
    void runInBackground(int lane, Work work);

    // Records
    void assignRecords(std::vector<RecordItem> rows);
    void applySort();
    std::optional<SmartCriteria> smartCriteria(const LibraryScope& scope) const;
    RecordItem childCairnRow(const Cairn& cairn, const std::map<std::int64_t, int>& counts,
                             const std::set<std::int64_t>& withContent) const;
    bool cairnsAboveFiles() const;

    // Outside events
    void indexDidChange();
    void embedderDidChange();
    void volumesDidChange();

    // Selection
    void selectionDidChange(const std::optional<SidebarItem>& old);

    IndexStore& store_;
    SearchEngine& engine_;
    MainExecutor& main_;
    KeyValueStore& settings_;
    LibraryConnections connections_;

    LibrarySearch search_{*this};
    LibrarySidebar sidebar_{*this};
    LibrarySelection fileSelection_{*this};

    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t nextObserver_ = 1;

    bool askPanelOpen_ = false;
    std::optional<SidebarItem> selection_;
    std::vector<RecordItem> records_;
    std::vector<RecordItem> recentlyAdded_;
    std::int64_t recordsBulkGeneration_ = 0;
    std::set<std::string> mountedVolumeUUIDs_;
    SortOrder sortOrder_{SortKey{}};
    std::int64_t fileViewFocusRequest_ = 0;

    // Generations: each load, refresh and search is numbered when asked for;
    // only the newest may publish.
    std::uint64_t recordLoadGeneration_ = 0;
    std::shared_ptr<std::atomic<bool>> indexChangeCoalescer_;


    // Organising
    std::optional<std::int64_t> editingCairnID_;
    std::optional<std::int64_t> renamingRecordID_;
    // A Cairn row just made whose name is asked for in place once the rows
    // holding it have arrived: a view can only edit a row it lists.
    std::optional<std::int64_t> renameWhenListed_;
    std::optional<std::string> editingTagName_;
    std::optional<SmartFolder> editingSmartFolder_;
    bool showingSmartFolderEditor_ = false;
    std::vector<std::weak_ptr<OrgStep>> undoSteps_;  // oldest first
    std::uint64_t similarGeneration_ = 0;
    std::optional<OrganizeSession> organizeSession_;
    std::uint64_t nextOrganizeId_ = 1;
    std::function<void()> stopOrganize_;  // stops the current session's run
    std::size_t undoBytes_ = 0;
};

}  // namespace orvane
