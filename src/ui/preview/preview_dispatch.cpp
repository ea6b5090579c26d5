/*
 * Turns a preview request into a widget in two steps: choosePreview picks the kind from the record
 * and the search terms, then a switch builds the widget for that kind. A case may decline by
 * leaving the pointer null, and the generic preview then steps in. hasOwnPreview is a separate
 * switch over the same kinds, so the two have to be changed together.
 */
#include "ui/preview/preview_dispatch.h"

#include "ui/preview/generic_preview.h"
#include "ui/preview/image_preview.h"
#include "ui/preview/paged_preview.h"
#include "ui/preview/media_player_preview.h"
#include "ui/preview/undecodable_media_card.h"
#include "ui/preview/web_preview.h"

#include "base/file_name.h"

namespace orvane {

namespace PreviewDispatch {

namespace {
// Compared with a lowercased extension, so it must itself stay in lower case.
constexpr std::string_view kWebArchiveExtension = "webarchive";
}  // namespace

// A new preview plugs in here: give its kind a case that builds its widget and
// answer true for it in hasOwnPreview. Until then its files get the generic preview.
PreviewWidget* makePreview(const PreviewRequest& request, const PreviewServices& services, QWidget* parent) {
    const PreviewChoice choice = ZoomablePreview::choosePreview(request.record, request.searchTerms);
    PreviewWidget* preview = nullptr;
    switch (choice.kind) {
    case PreviewKind::image: preview = new ImagePreview(request, services, parent); break;
    case PreviewKind::webLink:
        // Without a target or a usable web engine nothing is built here, and the fallback after
        // the switch takes over.
        if (choice.linkTarget && WebPreview::available()) {
            preview = new WebPreview(QUrl(QString::fromStdString(*choice.linkTarget)), WebViewHost::Content::webPage,
                                     request.zoomPercent, parent);
        }
        break;
    case PreviewKind::webPage:
        // A web archive is another platform's container the web engine does not read.
        if (lowercasedExtension(choice.path) != kWebArchiveExtension && WebPreview::available()) {
            preview = new WebPreview(QUrl::fromLocalFile(QString::fromStdString(choice.path)),
                                     WebViewHost::Content::localFile, request.zoomPercent, parent);
        }
        break;
    case PreviewKind::undecodableMedia:
        preview = new UndecodableMediaCard(QString::fromStdString(choice.path), MediaRemux::shared(), parent);
        break;
    case PreviewKind::media: preview = new MediaPlayerPreview(QString::fromStdString(choice.path), parent); break;
    case PreviewKind::pdf:
    case PreviewKind::markdown:
    case PreviewKind::richText:
    case PreviewKind::epub:
    // One widget serves all five paged kinds, so it is told which one it has.
    case PreviewKind::comic: preview = new PagedPreview(request, services, choice.kind, parent); break;
    case PreviewKind::generic: preview = new GenericPreview(request, services, parent); break;
    }
    if (!preview) preview = new GenericPreview(request, services, parent);
    // The chosen kind is kept even when the generic preview stands in, so kind() can say webLink
    // on a GenericPreview.
    preview->setKind(choice.kind);
    return preview;
}

// Answers for the kind alone, without a file: webLink counts when the web engine is available,
// although makePreview still gives a link without a target the generic preview.
bool hasOwnPreview(PreviewKind kind) {
    switch (kind) {
    case PreviewKind::generic:
    case PreviewKind::image:
    case PreviewKind::pdf:
    case PreviewKind::markdown:
    case PreviewKind::richText:
    case PreviewKind::epub:
    case PreviewKind::comic:
    case PreviewKind::media:
    case PreviewKind::undecodableMedia: return true;
    case PreviewKind::webLink:
    case PreviewKind::webPage: return WebPreview::available();
    default: return false;
    }
}

}  // namespace PreviewDispatch

}  // namespace orvane
