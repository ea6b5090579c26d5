#include "ui/preview/preview_dispatch.h"

#include "ui/preview/generic_preview.h"

namespace orvane {

namespace PreviewDispatch {

// A new preview plugs in here: give its kind a case that builds its widget and
// answer true for it in hasOwnPreview. Until then its files get the generic preview.
PreviewWidget* makePreview(const PreviewRequest& request, const PreviewServices& services, QWidget* parent) {
    const PreviewChoice choice = ZoomablePreview::choosePreview(request.record, request.searchTerms);
    PreviewWidget* preview = nullptr;
    switch (choice.kind) {
    case PreviewKind::pdf:
    case PreviewKind::image:
    case PreviewKind::markdown:
    case PreviewKind::webPage:
    case PreviewKind::richText:
    case PreviewKind::epub:
    case PreviewKind::comic:
    case PreviewKind::webLink:
    case PreviewKind::undecodableMedia:
    case PreviewKind::media:
    case PreviewKind::generic: preview = new GenericPreview(request, services, parent); break;
    }
    preview->setKind(choice.kind);
    return preview;
}

bool hasOwnPreview(PreviewKind kind) { return kind == PreviewKind::generic; }

}  // namespace PreviewDispatch

}  // namespace orvane
