#pragma once
// The web view of the link and web-page previews, behind a small interface so
// that the web engine is a module of its own: loaded, and started, only when
// the first web preview is shown, never at launch or for any other preview.
// Header-only on purpose: the module and the application share nothing but
// this and Qt.

#include <QUrl>
#include <QWidget>

#include <functional>

namespace orvane {

class WebViewHost {
public:
    enum class Content {
        // A page on the web: navigation stays on http and https; nothing is stored.
        webPage,
        // A file on this computer: no scripts, and it reaches neither other
        // files nor the network; nothing but the file itself is loaded.
        localFile,
    };

    virtual ~WebViewHost() = default;
    // The view; its parent owns it, and it owns this host.
    virtual QWidget* widget() = 0;
    // Starts loading `url` (with a 60-second budget for a page of the web).
    virtual void load(const QUrl& url) = 0;
    // The page's zoom, 1 for 100 %; never reloads the page.
    virtual void setZoomFactor(double factor) = 0;
    // The title of the page shown, as it stands now.
    virtual QString title() const = 0;
    // Called on the main thread whenever a load ends, with whether it succeeded.
    std::function<void(bool ok)> onLoadFinished;
};

// The module's entry points. The first starts the engine's preparation and
// answers why it cannot run here (nothing when it can); the second makes a
// new view of `content` as a child of `parent` (none when it cannot run).
using PrepareWebViews = const char* (*)();
inline constexpr const char* kPrepareWebViewsSymbol = "orvanePrepareWebViews";
using CreateWebView = WebViewHost* (*)(QWidget* parent, WebViewHost::Content content);
inline constexpr const char* kCreateWebViewSymbol = "orvaneCreateWebView";
// Bumped whenever WebViewHost changes, so that a stale module is refused.
using WebViewInterfaceVersion = int (*)();
inline constexpr const char* kWebViewInterfaceVersionSymbol = "orvaneWebViewInterfaceVersion";
inline constexpr int kWebViewInterfaceVersion = 1;
inline constexpr const char* kWebViewModuleName = "liborvane_web_view.so";

}  // namespace orvane
