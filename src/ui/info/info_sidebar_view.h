#pragma once
// The Info pane: what the library view model has selected, described. Nothing
// selected: an empty state, or the Cairn chosen in the sidebar; one file: its
// note, its tags and the media inspector's cards; a Cairn row: its note and
// identity card; two or three files: their cards side by side with the rows
// that set them apart flagged; more: a summary. The pane stores nothing itself:
// notes and tags are written through the view model.

#include "extract/media_inspector.h"

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QHBoxLayout;

namespace orvane {

class KeyValueStore;
class LibraryViewModel;
class InfoNotesField;
class InfoTagsField;

// What the pane shows for the model's selection.
struct InfoPaneState {
    enum class Kind { nothing, cairn, file, comparison, summary };
    Kind kind = Kind::nothing;
    // For a Cairn: its id, name, item count, colour and whether it holds anything.
    std::int64_t cairnId = 0;
    std::string cairnName;
    int cairnCount = 0;
    bool cairnHasContent = false;
    std::optional<std::string> cairnColor;
    // For a file, a comparison and a summary: the selected rows in list order.
    std::vector<RecordItem> records;

    static InfoPaneState of(const LibraryViewModel& model);
};

// The file's type as the desktop's MIME database knows it by extension.
MediaInspector::FileType desktopFileType(const std::string& extension);

class InfoSidebarView : public QWidget {
    Q_OBJECT
public:
    // Runs a load off the interface thread; without one the pane keeps a worker of its own.
    using Runner = std::function<void(std::function<void()>)>;
    // Reads one file's cards; the media inspector unless a test gives another.
    using Inspector = std::function<std::vector<InfoSection>(const RecordItem&, const MediaInspector::Environment&)>;

    // Files read for one selection at most; larger selections get the summary,
    // which reads nothing from disk.
    static constexpr std::size_t kMostCompared = 3;

    InfoSidebarView(std::shared_ptr<LibraryViewModel> model, KeyValueStore& settings, Runner runInBackground = {},
                    Inspector inspector = {}, QWidget* parent = nullptr);
    ~InfoSidebarView() override;

    // Waits at most `limit` until the readings of every pane (queued or
    // running, with their own worker) have ended; false when one still runs.
    // A reading whose pane has closed ends at once unless it is already running.
    static bool waitForInspections(std::chrono::milliseconds limit);

    // Room kept below the last card, and below a comparison's columns, for
    // what floats over the pane's bottom (the window's Ask button).
    void setBottomInset(int inset);
    int bottomInset() const { return bottomInset_; }

    InfoPaneState::Kind shownKind() const { return shown_; }
    // The cards shown: the File cards as soon as the files are selected, all
    // of them once the load has finished. For which files, and for which the
    // last load finished.
    const std::vector<InfoSection>& sections() const { return sections_; }
    const std::vector<CompareSection>& comparison() const { return compare_; }
    const std::set<std::int64_t>& shownFor() const { return shownFor_; }
    const std::set<std::int64_t>& loadedFor() const { return loadedFor_; }
    InfoNotesField* notesField() const { return notes_; }
    InfoTagsField* tagsField() const { return tags_; }

signals:
    // A load's result was taken in (not a dropped one).
    void loaded();

protected:
    void changeEvent(QEvent* event) override;

protected:
    // The compared files go side by side only while the pane has the room.
    void resizeEvent(QResizeEvent* event) override;

private:
    void modelChanged(int property);
    void startLoad();
    void refresh();
    void showNote(const std::string& identity, const std::string& initial, std::function<void(const std::string&)> save);
    // Shows the cards of `rows` (one list per row, in their order).
    void takeCards(const std::vector<RecordItem>& rows, std::vector<std::vector<InfoSection>> lists);
    void rebuildCards(const InfoPaneState& state);
    void rebuildComparison();
    // Side by side when every compared file has a column of the least width,
    // else one under another across the pane's width, never scrolled sideways.
    void fitComparison();
    QColor iconColour() const;

    std::shared_ptr<LibraryViewModel> model_;
    KeyValueStore& settings_;
    Runner runInBackground_;
    Inspector inspector_;
    std::uint64_t observer_ = 0;
    // The load that may write the pane; older loads are dropped when they end.
    std::shared_ptr<std::uint64_t> generation_;
    std::uint64_t currentLoad_ = 0;
    std::set<std::int64_t> requestedFor_;
    RecordItem requestedRecord_;

    std::vector<InfoSection> sections_;
    std::vector<CompareSection> compare_;
    std::vector<std::string> compareNames_;
    int bottomInset_ = 0;
    std::set<std::int64_t> shownFor_;
    std::set<std::int64_t> loadedFor_;
    InfoPaneState::Kind shown_ = InfoPaneState::Kind::nothing;
    std::string cardsKey_;
    std::string compareKey_;

    QStackedWidget* stack_ = nullptr;
    QWidget* empty_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    QVBoxLayout* columnLayout_ = nullptr;
    InfoNotesField* notes_ = nullptr;
    std::string notesIdentity_;
    InfoTagsField* tags_ = nullptr;
    QWidget* cards_ = nullptr;
    QGraphicsOpacityEffect* cardsDim_ = nullptr;
    QScrollArea* compareScroll_ = nullptr;
    QWidget* compareRow_ = nullptr;
    QGraphicsOpacityEffect* compareDim_ = nullptr;
};

// The note editor: saves the whole text on every change once it has loaded.
class InfoNotesField : public QWidget {
    Q_OBJECT
public:
    InfoNotesField(const std::string& initial, std::function<void(const std::string&)> onChange, QColor labelColour,
                   QWidget* parent = nullptr);
    QPlainTextEdit* editor() const { return editor_; }

protected:
    // The text wraps anew at another width, and the field's height follows.
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
    QPlainTextEdit* editor_ = nullptr;
    std::function<void(const std::string&)> onChange_;
    bool loaded_ = false;
};

// A file's tags as removable chips and a field that adds one on Return.
class InfoTagsField : public QWidget {
    Q_OBJECT
public:
    InfoTagsField(QColor labelColour, QWidget* parent = nullptr);
    // Shows `tags`; `onChange` receives the whole new list after each edit.
    void setTags(const std::vector<std::string>& tags, const std::vector<std::string>& known,
                 std::function<void(std::vector<std::string>)> onChange);
    void setLabelColour(QColor colour);
    QLineEdit* input() const { return input_; }

private:
    void add();
    std::vector<std::string> tags_;
    std::vector<std::string> known_;
    std::function<void(std::vector<std::string>)> onChange_;
    QColor labelColour_;
    QWidget* label_ = nullptr;
    QWidget* chips_ = nullptr;
    QLineEdit* input_ = nullptr;
};

}  // namespace orvane
