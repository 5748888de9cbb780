#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace varmel::test {

// A fixture file of tests/providers/data.
inline QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(VARMEL_TEST_DATA_DIR "/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace varmel::test
