// Entry point of the interface tests: one QApplication for every test case.
// Started as an extraction worker (a test's window ran an indexing pass), the
// program serves as one instead of running the tests again.
#include "indexing/extraction_worker.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>

int main(int argc, char** argv) {
    if (auto code = orvane::runExtractionWorkerIfAsked(argc, argv)) return *code;
    // Interface tests run headless unless a platform is asked for explicitly.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A launched shell opens its library and writes settings, thumbnails and
    // autostart entries below the user's folders: give the tests their own.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    for (const char* folder : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QString path = home.filePath(QString::fromLatin1(folder));
        qputenv(folder, path.toUtf8());
    }
    // Which installed face wins "monospace" differs between machines; the tests
    // check what the code asks for, so they pin the one the install script
    // brings (fonts-dejavu-core), put first after all of the system's rules.
    QFile fonts(home.filePath("fonts.conf"));
    if (!fonts.open(QIODevice::WriteOnly)) return 1;
    fonts.write(R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="pattern">
    <test name="family"><string>monospace</string></test>
    <edit name="family" mode="prepend_first" binding="strong"><string>DejaVu Sans Mono</string></edit>
  </match>
</fontconfig>
)");
    fonts.close();
    qputenv("FONTCONFIG_FILE", fonts.fileName().toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
