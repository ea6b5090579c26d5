#pragma once
// A launched application shell whose index lives in its own temporary folder,
// for the tests that go through the windows as the application wires them.

#include "base/key_value_store.h"
#include "library/library_view_model.h"
#include "ui/shell/application.h"
#include "ui/window/main_window_view.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace orvane {

// How long a wait for a window's background refresh or an import lasts before
// the test is taken for hung. Each wait ends as soon as what it waits for has
// happened; the bound only ends a hung one, and is generous because an import
// that takes a fraction of a second alone took more than ten beside the whole
// suite on a busy machine.
inline constexpr int kSettleMillis = 120'000;

inline bool settles(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kSettleMillis); }

// A launched shell whose index lives in its own temporary folder.
class IsolatedShell {
public:
    // `prepare` sees the stored settings before the launch reads them; the
    // first-run tour counts as finished, as most tests take it, unless
    // `prepare` says otherwise. `checks` runs as the launch's self-tests do,
    // with the application state.
    explicit IsolatedShell(const std::function<void(KeyValueStore&)>& prepare = nullptr,
                           ApplicationShell::LaunchChecks checks = nullptr) {
        stored_.setValue("hasCompletedOnboarding", true);
        if (prepare) prepare(stored_);
        qputenv("ORVANE_QA_INDEX_DIR", index_.path().toUtf8());
        shell_ = std::make_unique<ApplicationShell>(stored_, std::move(checks));
        shell_->launch();
    }
    ~IsolatedShell() {
        shell_.reset();
        qunsetenv("ORVANE_QA_INDEX_DIR");
    }
    ApplicationShell& shell() { return *shell_; }
    MainWindowView& window() { return *shell_->libraryWindow(); }
    LibraryViewModel& model() { return window().model(); }
    KeyValueStore& settings() { return stored_; }
    QString folder() const { return files_.path(); }
    // A small file in the temporary folder (or a sub-folder of it, made as needed).
    std::string writeFile(const QString& name, const QByteArray& text) {
        const QString path = files_.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) ADD_FAILURE() << "cannot write " << path.toStdString();
        return path.toStdString();
    }

private:
    QTemporaryDir index_;
    QTemporaryDir files_;
    MemoryKeyValueStore stored_;
    std::unique_ptr<ApplicationShell> shell_;
};

}  // namespace orvane
