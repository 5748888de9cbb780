#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace varmel::test {

// A fixture file of tests/providers/data.
inline QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(VARMEL_TEST_DATA_DIR "/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The test name of a table case: its `name` made of letters, digits and '_',
// else its position. Names must not depend on the case's bytes, or the names
// CTest discovers would differ from those it runs.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    if constexpr (requires { info.param.name; }) {
        std::string name;
        for (const char c : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    } else {
        return "case" + std::to_string(info.index);
    }
}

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

// Table cases live in each test file's unnamed namespace; printing them by their
// name keeps object bytes (heap addresses among them) out of the names CTest lists.
namespace {
template <typename Case>
    requires requires(const Case &c) { c.name; }
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}
} // namespace

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
