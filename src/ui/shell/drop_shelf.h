#pragma once
// DropShelf: the small floating window that takes files, folders and web links
// dropped on it from any application. It appears next to the pointer without
// taking the keyboard focus, hands every drop to the import, shows a one-line
// summary of what was added and closes itself 1.1 s later. Escape and its close
// button hide it once it has been clicked (and so holds the focus). Every showing
// starts with a fresh, empty shelf.

#include "ui/shell/drop_shelf_layout.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QVariantAnimation;

namespace orvane {

class MainExecutor;

// Receives the dropped URLs (encoded, "file:///…" for files and folders, the link
// itself for web links) and a completion that must run once, on the main thread,
// with what the import added; before the call returns or later.
using DropImport = std::function<void(std::vector<std::string> urls, std::function<void(DropOutcome)> completion)>;

class DropShelf final : public QWidget {
    Q_OBJECT
public:
    // `main` schedules the close after a drop that added something.
    DropShelf(MainExecutor& main, DropImport import, QWidget* parent = nullptr);
    ~DropShelf() override;

    // Shows a fresh shelf next to the mouse pointer, inside the screen's free area.
    void showNearPointer();
    // Hides a visible shelf, shows a hidden one.
    void toggle();

    // Hands `urls` to the import as a drop does; false when none is usable.
    bool dropUrls(const QList<QUrl>& urls);

    // The summary being shown; empty while the shelf shows its prompt.
    std::string summary() const;
    bool targeted() const { return targeted_; }
    // Whether the window draws its own shadow on a see-through margin (only where
    // a compositor blends windows).
    bool translucent() const { return margin_ > 0; }

    static constexpr int kAreaWidth = 264;
    static constexpr int kAreaHeight = 156;
    static constexpr int kShadowMargin = 40;

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void finish(std::uint64_t showing, const DropOutcome& outcome);
    void setTargeted(bool targeted);
    void chooseTranslucency();
    QRect areaRect() const;

    MainExecutor& main_;
    DropImport import_;
    // Counts showings: a drop or a timer from an earlier showing never touches a fresh shelf.
    std::uint64_t showing_ = 0;
    std::optional<DropOutcome> added_;
    bool targeted_ = false;
    bool translucencyChosen_ = false;
    int margin_ = 0;
    QVariantAnimation* targetAnimation_;
    QVariantAnimation* addedAnimation_;
    QWidget* closeButton_;
    QPoint pressOffset_;
    bool pressed_ = false;
    struct Shadows;
    std::unique_ptr<Shadows> shadows_;
};

}  // namespace orvane
