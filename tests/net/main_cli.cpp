#include <QCoreApplication>

#include <gtest/gtest.h>

// The tool and ser2net run as processes; QProcess wants an application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
