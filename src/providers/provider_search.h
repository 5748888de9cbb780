#pragma once

#include "providers/provider_client.h"
#include "storage/records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace varmel {

// The request an index kind makes for one search.
struct ProviderRequest {
    QString path;
    QueryItems items;
    ExpectedFormat expect = ExpectedFormat::json;
};

// The kind's request table; the catalogue kind has none.
std::optional<ProviderRequest> providerRequest(ProviderKind kind, const QString &query, const QString &apiKey);

namespace ProviderSearch {

// Fetches with mirror failover and parses with the kind's reader. Throws
// ProviderError (unexpectedFormat for an unreadable answer), CancellationError,
// or the Torznab indexer's own error (whatever the answer's status, with the
// provider's API key hidden in its text). The answer is read off the
// calling thread.
QCoro::Task<QList<TorrentResult>> run(ProviderConfig config, QString query, ProviderTransport transport,
                                      CancelToken cancel = {});

// Runs the kind's reader over a body.
QList<TorrentResult> parse(ProviderKind kind, const QByteArray &body, const QString &source);
// The same on the thread pool: a large answer (5 MB of Torznab, 2,000 items)
// takes far longer than a frame to read. Resumes on the caller's thread and
// throws what the reader throws; an indexer's own error comes with `apiKey`
// hidden in its text, which is then cut (ShownText::cut) for the labels.
QCoro::Task<QList<TorrentResult>> parseInBackground(ProviderKind kind, QByteArray body, QString source,
                                                    QString apiKey = {});

} // namespace ProviderSearch

// The verdict for one address of a provider.
struct MirrorHealth {
    QString url;
    bool reachable = false;
    std::optional<qint64> millis;
    bool formatOK = false;
    QString detail;

    friend bool operator==(const MirrorHealth &, const MirrorHealth &) = default;
};

namespace ProviderHealthChecker {

inline const QString kCatalogueRowLabel = QStringLiteral("Built-in catalog");
inline const QString kNoAddressLabel = QStringLiteral("(no address)");

// Sees each row as soon as its address has been probed.
using RowProgress = std::function<void(const MirrorHealth &)>;

// One row per candidate address a search would try (the first
// ProviderClient::kMaxAddressesPerSearch), probed one after another with a
// search for "test".
// Never throws and never writes the remembered address. Once `cancel` is
// set no further address is probed, and the one it cut short gets no row:
// the rows so far are returned.
QCoro::Task<QList<MirrorHealth>> check(ProviderConfig config, ProviderTransport transport, CancelToken cancel = {},
                                       RowProgress progress = {});

} // namespace ProviderHealthChecker
} // namespace varmel
