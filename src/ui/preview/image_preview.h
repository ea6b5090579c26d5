#pragma once
// The preview of a picture: fitted to the pane at its zoom, scrollable when
// larger, with Live Text over it. Once the picture shows, a copy of it no
// longer than ImagePreviewRules::kAnalysisLongSide is read on a worker thread
// for words (selectable and copyable where they lie) and for QR codes and
// barcodes (offered as chips: an http or https address opens only on a click).
// A new picture cancels the reading of the one before, whose late result is
// dropped; a zoom change only redraws.

#include "extract/machine_codes.h"
#include "extract/ocr.h"
#include "ui/preview/preview_dispatch.h"

#include <QImage>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QStackedLayout;
class QToolButton;

namespace orvane {

class PlaceholderCard;
class PreviewLoader;

// What Live Text found in one picture, in the pixels of the copy it read.
struct LiveTextResult {
    int width = 0;
    int height = 0;
    std::vector<OcrWord> words;
    std::vector<MachineCode> codes;
};

// The picture drawn to its widget's size with its recognised words over it.
// Dragging selects words in reading order, a double click one word; Ctrl+C
// copies, Ctrl+A selects every word; the context menu offers both.
class LiveTextPicture : public QWidget {
    Q_OBJECT
public:
    explicit LiveTextPicture(QWidget* parent = nullptr);
    ~LiveTextPicture() override;

    // Shows `image` and reads it for Live Text, unless it is the image already
    // read (compared by its data, so a redraw or zoom never reads again).
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }

    const LiveTextResult& result() const { return result_; }
    bool analysing() const { return analysing_; }
    // The selected words' text; empty without a selection.
    QString selectedText() const;

public slots:
    // Edit > Select All and Copy reach these with the keyboard focus here.
    void selectAll();
    // Puts the selected words on the clipboard; nothing without a selection.
    void copy();

public:
    // The selection from word `first` to word `last`, in reading order.
    void selectWords(std::size_t first, std::size_t last);

signals:
    // A result was installed (never one for a picture no longer shown).
    void analysed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void install(std::uint64_t generation, std::shared_ptr<LiveTextResult> result);
    QPointF toAnalysed(const QPointF& point) const;
    QRectF wordRect(const OcrWord& word) const;
    void cancelAnalysis();

    QImage image_;
    qint64 imageKey_ = 0;
    LiveTextResult result_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    bool analysing_ = false;
    std::optional<std::size_t> anchor_;
    std::optional<std::size_t> focus_;
};

class ImagePreview : public PreviewWidget {
    Q_OBJECT
public:
    ImagePreview(const PreviewRequest& request, const PreviewServices& services, QWidget* parent = nullptr);

    bool zooms() const override { return true; }
    void setZoomPercent(double percent) override;
    QWidget* keyTarget() override;

    bool loaded() const { return !picture_->image().isNull(); }
    bool failed() const { return failed_; }
    LiveTextPicture* picture() const { return picture_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The chips of the codes found, in the order found.
    std::vector<QToolButton*> codeChips() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showImage(QImage image);
    void layoutPicture();
    void centrePicture();
    void showChips();

    RecordItem record_;
    double zoom_ = 100;
    bool failed_ = false;
    QStackedLayout* stack_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* stage_ = nullptr;
    LiveTextPicture* picture_ = nullptr;
    PlaceholderCard* card_ = nullptr;
    QWidget* chips_ = nullptr;
    QHBoxLayout* chipRow_ = nullptr;
    PreviewLoader* loader_ = nullptr;
};

}  // namespace orvane
