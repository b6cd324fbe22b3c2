// The main of every test program whose tests drive real widgets: one
// QApplication for the whole program, offscreen unless the environment says
// otherwise (listing the tests runs without the test environment, so never look
// for a screen).
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
