#pragma once
// The preview of a saved web link (its page, live) and of a local web page
// (the file itself, without scripts, reaching neither other files nor the
// network), zoomed with the pane without reloading. The web engine lives in a
// module loaded on the first web preview; where it cannot be loaded the
// dispatch shows the file's generic preview instead, and the log says why.

#include "ui/preview/preview_dispatch.h"
#include "ui/preview/web_view_host.h"

#include <QUrl>

namespace orvane {

class WebPreview : public PreviewWidget {
    Q_OBJECT
public:
    WebPreview(const QUrl& url, WebViewHost::Content content, double zoomPercent, QWidget* parent = nullptr);

    // Whether web previews can be shown here: loads the module the first time.
    static bool available();

    bool zooms() const override { return true; }
    void setZoomPercent(double percent) override;
    QWidget* keyTarget() override;

    WebViewHost* view() const { return view_; }
    const QUrl& url() const { return url_; }
    // Loads that have ended so far, and whether the last one succeeded.
    int loadsFinished() const { return loadsFinished_; }
    bool lastLoadOk() const { return lastLoadOk_; }

private:
    QUrl url_;
    WebViewHost* view_ = nullptr;
    int loadsFinished_ = 0;
    bool lastLoadOk_ = false;
};

}  // namespace orvane
