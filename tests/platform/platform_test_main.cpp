// SPDX-License-Identifier: GPL-3.0-or-later
// The platform tests share one application object, offscreen. The programs
// they start keep no adjustment history.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("CALTRIM_HISTORY", "");
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
