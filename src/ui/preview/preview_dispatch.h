#pragma once
// The one place that turns a file into its preview widget. Every window that
// shows a file (the preview pane, the gallery, the quick preview panel, the
// full-screen viewer) asks makePreview; choosePreview (library/preview_rules.h)
// decides the kind, and the table in preview_dispatch.cpp maps each kind to
// the widget that draws it. A kind whose own preview is not built yet gets the
// generic preview: the file's picture, its facts and "Open With".

#include "library/paged_rules.h"
#include "library/preview_rules.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace orvane {

class LibraryViewModel;
class ThumbnailCache;

// What a preview is asked to show.
struct PreviewRequest {
    RecordItem record;
    double zoomPercent = 100;  // 10 to 200
    bool twoUp = false;        // paged previews show two pages side by side
    std::vector<std::string> searchTerms;
    // The host shows the file's name and kind beside the preview (the
    // gallery's caption), so the preview leaves them out.
    bool captioned = false;
    // Which keys turn the pages of a paged preview while it has the pointer
    // or the keyboard.
    PageKeys pageKeys = PageKeys::all;
};

// What previews use around them. The model is held weakly: a preview left
// behind by a closing window does nothing.
struct PreviewServices {
    std::weak_ptr<LibraryViewModel> model;
    ThumbnailCache* thumbnails = nullptr;
};

// A preview of one file. The file is fixed for its life (another file gets a
// new preview); zoom and layout may change while it is shown.
class PreviewWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // The zoom in percent; previews without a zoom ignore it.
    virtual void setZoomPercent(double) {}
    // Whether setZoomPercent changes what the preview shows.
    virtual bool zooms() const { return false; }
    // Two pages side by side; previews that are not paged ignore it.
    virtual void setTwoUp(bool) {}
    // The widget that takes the keyboard when the preview is shown on its own
    // (the full-screen viewer), so that its page keys act; none by default.
    virtual QWidget* keyTarget() { return nullptr; }
    // The kind this preview draws.
    PreviewKind kind() const { return kind_; }
    void setKind(PreviewKind kind) { kind_ = kind; }

private:
    PreviewKind kind_ = PreviewKind::generic;
};

namespace PreviewDispatch {

// The preview of the request's file, chosen by kind, as a child of `parent`.
// Never fails: a kind nobody claims is shown by the generic preview.
PreviewWidget* makePreview(const PreviewRequest& request, const PreviewServices& services, QWidget* parent);

// Whether the kind has a preview of its own yet (false: the generic one draws it).
bool hasOwnPreview(PreviewKind kind);

}  // namespace PreviewDispatch

}  // namespace orvane
