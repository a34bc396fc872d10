// test_ui entry: one QApplication (offscreen unless a platform is chosen) with the
// core's main-thread queue served from Qt's event loop.
#include "lx/ui/LxQtMainLoop.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    TLxQtMainLoop loop;
    return RUN_ALL_TESTS();
}
