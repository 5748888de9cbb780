#include "selftest/self_tests.h"

#include <QCoreApplication>
#include <cstdio>

// The window and player arrive with the shell; until then the executable
// identifies itself, or runs its self-test.
int main(int argc, char *argv[])
{
    // Before any GUI object exists: the self-test runs without a display.
    if (varmel::SelfTests::requested(argc, argv))
        varmel::SelfTests::runAndExit(argc, argv);

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VarmelApp"));
    QCoreApplication::setApplicationName(QStringLiteral("VarmelApp"));
    std::printf("Varmel %s\n", VARMEL_VERSION);
    return 0;
}
