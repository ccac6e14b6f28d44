#include <QApplication>

#include <gtest/gtest.h>

#include "ui/accessible_buttons.h"

// One widget application for the whole binary, offscreen unless told otherwise.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installAccessibleButtons();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
