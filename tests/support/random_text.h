#pragma once

#include <QChar>
#include <QString>

#include <cstdlib>
#include <iterator>
#include <random>

namespace varmel::test {

// The seed of a randomized test: VARMEL_TEST_SEED when set (to replay a
// failure), else the test's own fixed seed, so a run is repeatable.
inline unsigned testSeed(unsigned fallback)
{
    if (const char *given = std::getenv("VARMEL_TEST_SEED"))
        return unsigned(std::strtoul(given, nullptr, 10));
    return fallback;
}

inline qsizetype randomBetween(std::mt19937 &random, qsizetype low, qsizetype high)
{
    return std::uniform_int_distribution<qsizetype>(low, high)(random);
}

// Text as users, indexes and hand-edited files give it: mostly letters and
// address characters, with what JSON, the text editor and UTF-8 treat
// specially (quotes, back slashes, control characters, line and paragraph
// separators, no-break spaces, non-characters, lone and paired surrogates,
// wide characters).
inline QString randomText(std::mt19937 &random, qsizetype length)
{
    static const char16_t kOdd[] = {u'"',    u'\\',   u'\t',   u'\r',   u'\n',   0x0001, 0x000B, 0x0085,
                                    0x00A0, 0x2028, 0x2029, 0xFDD0, 0xFFFF, 0xD800, 0xDC00, 0x00E9,
                                    0x4E2D, 0x2026, u'/',   u':',   u' ',   u'?',   u'&',   u'%'};
    static const char kPlain[] = "abcdefghijklmnopqrstuvwxyz0123456789-._~";
    // Megabytes are a random block repeated: every kind of character is in
    // it, and a test makes many of them.
    constexpr qsizetype kBlock = 4096;
    if (length > kBlock) {
        const QString block = randomText(random, kBlock);
        QString text = block.repeated(length / kBlock + 1);
        text.truncate(length);
        return text;
    }
    QString text;
    text.reserve(length);
    while (text.size() < length) {
        const auto pick = randomBetween(random, 0, 99);
        if (pick < 90) {
            text += QLatin1Char(kPlain[randomBetween(random, 0, qsizetype(sizeof kPlain) - 2)]);
        } else if (pick < 98) {
            text += QChar(kOdd[randomBetween(random, 0, qsizetype(std::size(kOdd)) - 1)]);
        } else {
            text += QChar(0xD83C); // a whole surrogate pair: a film emoji
            text += QChar(0xDFAC);
        }
    }
    text.truncate(length);
    return text;
}

} // namespace varmel::test
