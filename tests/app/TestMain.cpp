// One QApplication for the whole test program; the window tests need it.
#include "lx/platform/LxMainThread.h"
#include "lx/ui/LxQtMainLoop.h"
#include "lx/ui/LxViewColor.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    SetMainThread();
    QApplication app(argc, argv);
    TLxQtMainLoop loop;
    InstallQtStyledColors();
    return RUN_ALL_TESTS();
}
