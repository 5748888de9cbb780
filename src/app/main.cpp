#include <QCoreApplication>
#include <cstdio>

// The window, player and self-test arrive with the shell; until then the
// executable only identifies itself.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VarmelApp"));
    QCoreApplication::setApplicationName(QStringLiteral("VarmelApp"));
    std::printf("Varmel %s\n", VARMEL_VERSION);
    return 0;
}
