#pragma once
// The preview pane beside or below the file views. It follows the window's
// library view model: a placeholder for no or several selected rows; for one
// row a header (icon, name, the "In Trash" badge, kind, size and date, the
// folder to show in the file manager, the zoom and page-layout controls) above
// the Cairn, disconnected-drive, other-computer or missing-file card, or above
// the file's own preview (PreviewDispatch). The zoom ("previewZoom") goes back
// to 100 whenever another row is selected while a row is shown.

#include "library/preview_rules.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace orvane {

class KeyValueStore;
class LibraryViewModel;
class MiddleElidedLabel;
class PlaceholderCard;
class PreviewWidget;
class ThumbnailCache;
class ViewOptions;

// The zoom slider, its readout that turns into a field, and the page-layout
// picker; reads and writes "previewZoom" and "previewTwoUp".
class PreviewControls : public QWidget {
    Q_OBJECT
public:
    PreviewControls(KeyValueStore& settings, bool showsLayout, QWidget* parent = nullptr);

    double zoom() const;
    QSlider* slider() const { return slider_; }
    QToolButton* readout() const { return readout_; }
    QLineEdit* field() const { return field_; }
    QToolButton* singlePage() const { return single_; }
    QToolButton* twoPages() const { return two_; }
    bool editing() const;
    // The readout's click: the field with the zoom's whole part, focused.
    void beginEditing();
    // Return and focus loss store what was typed (when it reads as a zoom); Escape stores nothing.
    void commitEditing();
    void cancelEditing();
    // The zoom stored elsewhere (a new row reset it).
    void zoomChanged();

signals:
    void zoomEdited(double percent);
    void twoUpEdited(bool twoUp);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void store(double percent);
    void showReadout();

    KeyValueStore& settings_;
    QSlider* slider_ = nullptr;
    QToolButton* readout_ = nullptr;
    QLineEdit* field_ = nullptr;
    QToolButton* single_ = nullptr;
    QToolButton* two_ = nullptr;
    bool ending_ = false;
};

class PreviewPane : public QWidget {
    Q_OBJECT
public:
    PreviewPane(std::shared_ptr<LibraryViewModel> model, KeyValueStore& settings, ViewOptions& options,
                ThumbnailCache& thumbnails, QWidget* parent = nullptr);
    ~PreviewPane() override;

    // What the pane shows now, and its parts (null when not shown).
    PreviewPaneRules::Shows shows() const { return shown_.shows; }
    PlaceholderCard* card() const;
    PreviewWidget* preview() const { return preview_; }
    PreviewControls* controls() const { return controls_; }
    QWidget* header() const { return header_; }
    QLabel* trashBadge() const { return trashBadge_; }
    MiddleElidedLabel* captionLine() const { return caption_; }
    QToolButton* folderButton() const { return folder_; }
    // The terms handed to the preview.
    const std::vector<std::string>& previewTerms() const { return terms_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void modelChanged(int property);
    void refresh();
    void buildHeader(const RecordItem& record);
    void showBody(const PreviewPaneRules::Content& content);
    void clearBody();
    void applyColours();

    std::shared_ptr<LibraryViewModel> model_;
    KeyValueStore& settings_;
    ViewOptions& options_;
    ThumbnailCache& thumbnails_;
    std::uint64_t token_ = 0;

    PreviewPaneRules::Content shown_;
    std::vector<std::string> terms_;
    // The row shown last, while one is: another one resets the zoom.
    std::optional<std::int64_t> shownId_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* divider_ = nullptr;
    QWidget* body_ = nullptr;
    PlaceholderCard* card_ = nullptr;
    PreviewWidget* preview_ = nullptr;
    PreviewControls* controls_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* trashBadge_ = nullptr;
    MiddleElidedLabel* caption_ = nullptr;
    QToolButton* folder_ = nullptr;
    std::optional<RecordItem> headerRecord_;
};

}  // namespace orvane
