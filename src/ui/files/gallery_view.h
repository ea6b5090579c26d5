#pragma once
// The gallery: one large preview of the single selected record with its
// caption, above a filmstrip of small thumbnails of every record shown. With
// several, none or no records it shows the matching placeholder. Every click,
// key, rename and menu goes to the window's library view model; the gallery
// keeps only its focus and the filmstrip's hover.
//
// Keys: Left and Right move the selection, Space shows the quick preview,
// Return opens, F2 renames, Ctrl+A selects all. While a name is being edited
// they all go to the name field.

#include "library/library_view_model.h"
#include "library/preview_rules.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace orvane {

class PlaceholderCard;
class ThumbnailCache;
class ViewOptions;
class GalleryFilmstrip;

class GalleryView : public QWidget {
    Q_OBJECT
public:
    // Makes the large preview of one file with the terms to highlight (the
    // window hands in the preview dispatch, which lives above the file views).
    using PreviewMaker = std::function<QWidget*(const RecordItem&, const std::vector<std::string>& terms, QWidget*)>;

    static constexpr int kFilmstripHeight = 88;
    static constexpr int kThumbSide = 64;
    static constexpr int kThumbSpacing = 8;
    static constexpr int kPreviewBadgeDiameter = 30;
    static constexpr int kThumbBadgeDiameter = 20;

    GalleryView(std::shared_ptr<LibraryViewModel> model, ViewOptions& options, ThumbnailCache& thumbnails,
                PreviewMaker makePreview, std::function<QMenu*(const RecordItem&)> recordMenu,
                QWidget* parent = nullptr);
    ~GalleryView() override;

    // The model announced a change (the file area forwards every announcement).
    void modelChanged(LibraryViewModel::Property property);
    // Takes the keyboard, selecting the first record when nothing is selected.
    void requestFocus();

public slots:
    // Edit > Select All while the gallery has the focus.
    void selectAll();

public:
    GalleryRules::Area area() const { return area_; }
    PlaceholderCard* card() const;
    QWidget* preview() const { return preview_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* infoLabel() const { return info_; }
    QLineEdit* renameField() const { return renameField_; }
    QWidget* previewBadge() const { return previewBadge_; }
    GalleryFilmstrip* filmstrip() const { return strip_; }
    QScrollArea* filmstripScroller() const { return scroller_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshMainArea();
    void refreshCaption(const RecordItem& record);
    void scrollToSelection();
    void applyColours();

    std::shared_ptr<LibraryViewModel> model_;
    ViewOptions& options_;
    ThumbnailCache& thumbnails_;
    PreviewMaker makePreview_;
    std::function<QMenu*(const RecordItem&)> recordMenu_;
    GalleryRules::Area area_ = GalleryRules::Area::emptyLibrary;
    std::optional<RecordItem> shown_;
    std::vector<std::string> shownTerms_;
    bool applying_ = false;

    QVBoxLayout* mainLayout_ = nullptr;
    QWidget* main_ = nullptr;
    PlaceholderCard* card_ = nullptr;
    QWidget* previewBox_ = nullptr;
    QWidget* preview_ = nullptr;
    QWidget* previewBadge_ = nullptr;
    QLabel* name_ = nullptr;
    QLineEdit* renameField_ = nullptr;
    QLabel* info_ = nullptr;
    QWidget* divider_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    GalleryFilmstrip* strip_ = nullptr;
};

// The filmstrip's row of thumbnails, drawn only where it is visible.
class GalleryFilmstrip : public QWidget {
    Q_OBJECT
public:
    GalleryFilmstrip(LibraryViewModel& model, ThumbnailCache& thumbnails, ViewOptions& options,
                     std::function<QMenu*(const RecordItem&)> recordMenu, QWidget* parent);
    void setRecords(std::vector<RecordItem> records);
    const std::vector<RecordItem>& records() const { return records_; }
    // The thumb of the record, in the strip's coordinates.
    QRect thumbRect(std::size_t index) const;
    std::optional<std::size_t> indexOf(std::int64_t id) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::optional<std::size_t> hit(const QPoint& point) const;

    LibraryViewModel& model_;
    ThumbnailCache& thumbnails_;
    ViewOptions& options_;
    std::function<QMenu*(const RecordItem&)> recordMenu_;
    std::vector<RecordItem> records_;
    std::optional<std::size_t> hovered_;
    std::optional<std::size_t> pressed_;
    QPoint pressPoint_;
};

}  // namespace orvane
