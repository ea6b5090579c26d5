// The web engine's side of the web previews, built as a module of its own
// (see web_view_host.h). Every view shares one of two profiles, both off the
// record: nothing a page sets (cookies, storage, cache) outlives the process.
// Pages of the web may only navigate to http and https addresses; local pages
// run no scripts and load nothing but themselves.

#include "ui/preview/web_view_host.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <unistd.h>

// Qt's own global share context, which Qt WebEngine's contexts share with
// (exported by Qt GUI for Qt's modules, declared in its private headers).
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace orvane {

namespace {

// A page of the web that has not loaded by then is stopped where it is.
constexpr int kLoadBudgetMillis = 60'000;

bool isWebScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https";
}

bool isInlineScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == "data" || scheme == "blob";
}

// What a page of the web may fetch: web addresses and what it makes itself.
class WebOnly : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        if (!isWebScheme(url) && !isInlineScheme(url)) info.block(true);
    }
};

// What a local page may fetch: its own document, and data it holds inline.
class LocalOnly : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        if (url.scheme() == "data") return;
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame && url.isLocalFile()) return;
        info.block(true);
    }
};

// Why the engine cannot start here; nothing when it can.
const char* prepareEngine() {
    static const char* problem = [] () -> const char* {
        // The program turned the sandbox off for the superuser as it started
        // (the sandbox refuses to start as root); say so.
        if (::geteuid() == 0 && qgetenv("QTWEBENGINE_DISABLE_SANDBOX") == "1")
            qWarning("Orvane: web previews run without the web engine's sandbox, which refuses to start as root");
        // The engine draws through OpenGL contexts that share with one global
        // context. The program makes it only now, when the first web preview
        // is shown, rather than at every launch: no window before uses OpenGL,
        // so none needs to share with it.
        if (!qt_gl_global_share_context()) {
            auto* context = new QOpenGLContext(QCoreApplication::instance());
            context->setFormat(QSurfaceFormat::defaultFormat());
            if (!context->create()) {
                delete context;
                return "this display offers no OpenGL, which the web engine draws with";
            }
            qt_gl_set_global_share_context(context);
        }
        return nullptr;
    }();
    return problem;
}

QWebEngineProfile* makeProfile(WebViewHost::Content content) {
    // No storage name: off the record.
    auto* profile = new QWebEngineProfile(QCoreApplication::instance());
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setSpellCheckEnabled(false);
    const bool local = content == WebViewHost::Content::localFile;
    if (local) {
        profile->setUrlRequestInterceptor(new LocalOnly(profile));
    } else {
        profile->setUrlRequestInterceptor(new WebOnly(profile));
    }
    QWebEngineSettings* settings = profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, !local);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    settings->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    // Downloads the page starts are never accepted, so they do not happen.
    return profile;
}

QWebEngineProfile* profileFor(WebViewHost::Content content) {
    static QWebEngineProfile* web = nullptr;
    static QWebEngineProfile* local = nullptr;
    QWebEngineProfile*& profile = content == WebViewHost::Content::localFile ? local : web;
    if (!profile) profile = makeProfile(content);
    return profile;
}

class GuardedPage : public QWebEnginePage {
public:
    GuardedPage(WebViewHost::Content content, QObject* parent)
        : QWebEnginePage(profileFor(content), parent), content_(content) {}
    void allow(const QUrl& url) { allowed_ = url; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (content_ == WebViewHost::Content::localFile) return !isMainFrame || url == allowed_;
        return isWebScheme(url) || (!isMainFrame && isInlineScheme(url));
    }

private:
    WebViewHost::Content content_;
    QUrl allowed_;
};

class WebView : public QWebEngineView, public WebViewHost {
    Q_OBJECT
public:
    WebView(QWidget* parent, Content content) : QWebEngineView(parent), content_(content) {
        page_ = new GuardedPage(content, this);
        setPage(page_);
        budget_.setSingleShot(true);
        budget_.setInterval(kLoadBudgetMillis);
        QObject::connect(&budget_, &QTimer::timeout, this, [this] { stop(); });
        QObject::connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
            budget_.stop();
            if (onLoadFinished) onLoadFinished(ok);
        });
    }

    QWidget* widget() override { return this; }
    void load(const QUrl& url) override {
        page_->allow(url);
        if (content_ == Content::webPage) budget_.start();
        QWebEngineView::load(url);
    }
    void setZoomFactor(double factor) override { QWebEngineView::setZoomFactor(factor); }
    QString title() const override { return QWebEngineView::title(); }

public slots:
    // Edit > Cut, Copy, Paste and Select All with the keyboard focus in the page.
    void cut() { triggerPageAction(QWebEnginePage::Cut); }
    void copy() { triggerPageAction(QWebEnginePage::Copy); }
    void paste() { triggerPageAction(QWebEnginePage::Paste); }
    void selectAll() { triggerPageAction(QWebEnginePage::SelectAll); }

private:
    Content content_;
    GuardedPage* page_ = nullptr;
    QTimer budget_;
};

}  // namespace

}  // namespace orvane

#include "web_view_module.moc"

extern "C" Q_DECL_EXPORT const char* orvanePrepareWebViews() { return orvane::prepareEngine(); }

extern "C" Q_DECL_EXPORT orvane::WebViewHost* orvaneCreateWebView(QWidget* parent, orvane::WebViewHost::Content content) {
    if (orvane::prepareEngine()) return nullptr;
    return new orvane::WebView(parent, content);
}

extern "C" Q_DECL_EXPORT int orvaneWebViewInterfaceVersion() { return orvane::kWebViewInterfaceVersion; }
