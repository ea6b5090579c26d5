// Entry point of the interface tests: one QApplication for every test case.
#include <QApplication>

#include <gmock/gmock.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
