#pragma once

#include "providers/provider_error.h"
#include "storage/records.h"

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace varmel {

// A JSON list whose every element is an object (an empty list included).
bool isArrayOfObjects(const QJsonValue &value);

// Blanks and tabs removed from both ends; line breaks stay.
QString trimBlanksAndTabs(const QString &text);

// User-perceived characters (grapheme clusters), as a length limit counts them.
int graphemeCount(const QString &text);

// An optional sign followed by ASCII digits only, fitting 64 bits; else absent.
std::optional<qint64> integerReading(QStringView text);

// An address from a reply, kept only when it is http(s) with a host.
std::optional<QUrl> webAddress(const QString &text);
// A magnet link from a reply, kept only when it is one.
std::optional<QUrl> magnetAddress(const QString &text);

// peers - seeders (seeders absent counts as 0), never negative, never overflowing.
std::optional<qint64> leechersFrom(std::optional<qint64> peers, std::optional<qint64> seeders);

// The working state of one Torznab parse, fed with the reader's element events.
class TorznabParser {
public:
    explicit TorznabParser(QString source) : m_source(std::move(source)) {}

    void startElement(const QString &name, const QHash<QString, QString> &attributes);
    void characters(QStringView data);
    void endElement(const QString &name);

    const QList<TorrentResult> &results() const { return m_results; }
    const std::optional<TorznabError> &apiError() const { return m_apiError; }

private:
    void finishItem(const QHash<QString, QString> &fields);

    QString m_source;
    QList<TorrentResult> m_results;
    std::optional<TorznabError> m_apiError;
    std::optional<QHash<QString, QString>> m_cur;
    QString m_text;
};

} // namespace varmel
