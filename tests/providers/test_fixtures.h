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

#include <QList>
#include <QPair>
#include <QStringList>
#include <QUrl>

#include <ostream>

namespace varmel::test {

// The name/value pairs of a raw query, fully decoded, in order.
inline QList<QPair<QString, QString>> decodedQuery(const QString &query)
{
    QList<QPair<QString, QString>> items;
    const QStringList parts = query.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? part : part.left(eq);
        const QString value = eq < 0 ? QString() : part.mid(eq + 1);
        items.append({QUrl::fromPercentEncoding(name.toUtf8()), QUrl::fromPercentEncoding(value.toUtf8())});
    }
    return items;
}

inline QStringList decodedValues(const QString &query, const QString &name)
{
    QStringList values;
    for (const auto &[key, value] : decodedQuery(query)) {
        if (key == name)
            values.append(value);
    }
    return values;
}

} // namespace varmel::test

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
