// Entry point of the interface tests: one QApplication for every test case.
#include <QApplication>

#include <gmock/gmock.h>

int main(int argc, char** argv) {
    // Interface tests run headless unless a platform is asked for explicitly.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
