#pragma once
// The full-screen viewer: the selected file alone on a black screen, through
// the same preview as the pane, following the library's selection. Up and Down
// step through the files; on a paged file Left, Right and the page keys go to
// its pages, on any other Left and Right step files; 1 and 2 choose one page or
// a spread (kept while the process runs); Escape or Ctrl+Shift+F closes it. A
// caption names the file and the keys, then fades. One window, made on first
// use and hidden (never destroyed) when closed.

#include "library/preview_rules.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QPropertyAnimation;
class QTimer;
class QVBoxLayout;

namespace orvane {

class LibraryViewModel;
class PlaceholderCard;
class PreviewWidget;
class ThumbnailCache;

class FullScreenViewer : public QWidget {
    Q_OBJECT
public:
    // The caption shows this long after each change of file, then fades this long.
    static constexpr int kCaptionShownMillis = 5000;
    static constexpr int kCaptionFadeMillis = 1800;

    explicit FullScreenViewer(ThumbnailCache& thumbnails);
    ~FullScreenViewer() override;

    // Opens on the model's selection, on the screen of the active window.
    // Nothing happens when no selected row is a file that is present.
    void open(std::shared_ptr<LibraryViewModel> model);
    // Closes it when open, else opens it (the menu command).
    void toggle(std::shared_ptr<LibraryViewModel> model);
    void closeViewer();
    bool isOpen() const { return isVisible(); }

    bool twoUp() const { return twoUp_; }
    PreviewWidget* preview() const { return preview_; }
    PlaceholderCard* card() const;
    QLabel* caption() const { return caption_; }
    std::optional<std::int64_t> shownId() const { return shownId_; }

    // One key press as the viewer's keyboard routing sees it; true when taken.
    bool handleKey(int key, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void modelChanged(int property);
    void refresh(bool rebuild);
    void restartCaption();

    ThumbnailCache& thumbnails_;
    std::shared_ptr<LibraryViewModel> model_;
    std::uint64_t token_ = 0;
    bool twoUp_ = false;
    std::optional<std::int64_t> shownId_;
    QVBoxLayout* layout_ = nullptr;
    PlaceholderCard* card_ = nullptr;
    PreviewWidget* preview_ = nullptr;
    QLabel* caption_ = nullptr;
    QTimer* captionTimer_ = nullptr;
    QPropertyAnimation* fade_ = nullptr;
};

}  // namespace orvane
