#pragma once
// The quick preview panel: a floating window over the library window that
// shows the selected files one at a time through the same previews as the
// pane. Space in a file view opens and closes it; while it is open it follows
// the selection, and its arrow keys move the selection (Left and Up back,
// Right and Down on), held at the first and last row.

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace orvane {

class LibraryViewModel;
class PlaceholderCard;
class PreviewWidget;
class ThumbnailCache;

class QuickLookPanel : public QWidget {
    Q_OBJECT
public:
    // The first size, in points; the panel keeps what the user makes it.
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 520;

    // `window` is the library window the panel floats over.
    QuickLookPanel(ThumbnailCache& thumbnails, QWidget* window);

    // Set once the window's model exists; the panel reads records and moves the selection through it.
    void setModel(std::weak_ptr<LibraryViewModel> model) { model_ = std::move(model); }

    // Opens on these paths, or closes when open (the paths are then ignored).
    void toggle(const std::vector<std::string>& paths);
    // A new selection while open: shows it (an empty one leaves the panel open
    // with nothing in it); the same paths again change nothing. Closed: nothing.
    void refresh(const std::vector<std::string>& paths);

    const std::vector<std::string>& paths() const { return paths_; }
    PreviewWidget* preview() const { return preview_; }
    PlaceholderCard* card() const;
    // How many times the panel rebuilt its preview; reselecting the same files does not.
    int reloads() const { return reloads_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void reload();

    ThumbnailCache& thumbnails_;
    std::weak_ptr<LibraryViewModel> model_;
    std::vector<std::string> paths_;
    QVBoxLayout* layout_ = nullptr;
    PlaceholderCard* card_ = nullptr;
    PreviewWidget* preview_ = nullptr;
    int reloads_ = 0;
};

}  // namespace orvane
