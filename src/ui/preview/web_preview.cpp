#include "ui/preview/web_preview.h"

#include "base/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QVBoxLayout>

#include <unistd.h>

#include <cstdio>

namespace orvane {

namespace {

// The engine's sandbox refuses to start for the superuser, and the web
// preview would show nothing; it runs unsandboxed then (its module says so
// when it starts). Decided as the program starts, while it has one thread: a
// variable added to the environment later may move the whole of it under
// another thread's getenv (the indexer's, the thumbnails').
bool chooseEngineSandbox() {
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}
[[maybe_unused]] const bool kSandboxChosenBeforeAnyThread = chooseEngineSandbox();

// Next to the program (a build), or in its library folder (an installation).
QStringList moduleLocations() {
    const QString here = QCoreApplication::applicationDirPath();
    return {QDir(here).filePath(kWebViewModuleName), QDir(here).filePath(QString("../lib/orvane/") + kWebViewModuleName)};
}

// The engine asks, as it loads, for a setting made before the application
// starts; its module makes the context that setting would have made when it
// is loaded instead (web_view_module.cpp), so the request is not passed on.
constexpr const char* kEngineStartupAdvice = "Qt WebEngine seems to be initialized from a plugin";
QtMessageHandler passedOn = nullptr;
void withoutStartupAdvice(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(kEngineStartupAdvice)) return;
    if (passedOn) return passedOn(type, context, message);
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

CreateWebView factory() {
    static CreateWebView create = [] () -> CreateWebView {
        QStringList problems;
        for (const QString& location : moduleLocations()) {
            if (!QFileInfo::exists(location)) continue;
            // Kept loaded for the rest of the process: its views may live anywhere.
            auto* library = new QLibrary(location);
            passedOn = qInstallMessageHandler(withoutStartupAdvice);
            library->load();
            qInstallMessageHandler(passedOn);
            auto version = reinterpret_cast<WebViewInterfaceVersion>(library->resolve(kWebViewInterfaceVersionSymbol));
            auto made = reinterpret_cast<CreateWebView>(library->resolve(kCreateWebViewSymbol));
            auto prepare = reinterpret_cast<PrepareWebViews>(library->resolve(kPrepareWebViewsSymbol));
            if (version && made && prepare && version() == kWebViewInterfaceVersion) {
                // Usable or not, the module stays: the engine does not leave a process cleanly.
                if (const char* problem = prepare()) {
                    problems << problem;
                    break;
                }
                return made;
            }
            problems << location + ": " + (version && made && prepare ? "another version" : library->errorString());
            library->unload();
            delete library;
        }
        log("Orvane: web previews are unavailable: ",
            (problems.isEmpty() ? "no " + QString(kWebViewModuleName) + " beside the program" : problems.join("; "))
                .toStdString());
        return nullptr;
    }();
    return create;
}

}  // namespace

bool WebPreview::available() { return factory() != nullptr; }

WebPreview::WebPreview(const QUrl& url, WebViewHost::Content content, double zoomPercent, QWidget* parent)
    : PreviewWidget(parent), url_(url) {
    setObjectName("webPreview");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const CreateWebView create = factory();
    if (!create) return;
    view_ = create(this, content);
    if (!view_) return;
    view_->widget()->setAccessibleName(content == WebViewHost::Content::webPage ? "Web page " + url.toDisplayString()
                                                                                  : "Web page " + url.fileName());
    layout->addWidget(view_->widget());
    view_->onLoadFinished = [this](bool ok) {
        ++loadsFinished_;
        lastLoadOk_ = ok;
    };
    view_->setZoomFactor(zoomPercent / 100);
    view_->load(url);
}

void WebPreview::setZoomPercent(double percent) {
    if (view_) view_->setZoomFactor(percent / 100);
}

QWidget* WebPreview::keyTarget() { return view_ ? view_->widget() : nullptr; }

}  // namespace orvane
