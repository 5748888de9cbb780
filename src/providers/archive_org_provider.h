#pragma once

#include "providers/cancellation.h"
#include "storage/records.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace varmel {

// Client of the Internet Archive's public catalogue: advanced search and item
// metadata. A plain value; the root and the time limits are members only so
// tests and the self-test can point it at a local stub and keep waits short.
class ArchiveOrgProvider {
public:
    static constexpr std::chrono::milliseconds kSearchTimeout{15'000};
    static constexpr std::chrono::milliseconds kDetailsTimeout{20'000};
    // However steadily the catalogue trickles, a request ends after this.
    static constexpr std::chrono::milliseconds kRequestDeadline{30'000};
    // A page of results is a few hundred KB; a larger answer is refused.
    static constexpr qint64 kMaxSearchBytes = 8LL * 1024 * 1024;
    // An answer up to this size is read in place (well under a frame); a
    // larger one on the thread pool.
    static constexpr qint64 kReadInPlaceBytes = 64 * 1024;
    // Documents read from one search answer at most.
    static constexpr qsizetype kMaxSearchRows = 500;
    // Catalogue texts are cut to these lengths (characters before the "…"
    // that marks a cut, see ShownText::cut): an unbroken title of half a
    // megabyte stalls the text layout. A licence link longer than its limit
    // is dropped, not cut.
    static constexpr qsizetype kMaxTitleChars = 300;
    static constexpr qsizetype kMaxCreatorChars = 300;
    static constexpr qsizetype kMaxYearChars = 32;
    static constexpr qsizetype kMaxSummaryChars = 10'000;
    static constexpr qsizetype kMaxLicenseChars = 2'048;
    static constexpr qsizetype kMaxSubjectChars = 120;
    static constexpr qsizetype kMaxSubjects = 50;
    // A file's address is made of its name, so a name is never cut: one
    // longer than any path a server keeps (4,096 bytes) names no real file
    // and the file is dropped. Labels show names cut (ShownText::cut).
    static constexpr qsizetype kMaxFileNameChars = 4'096;

    // The fields a search asks for, in this order.
    static inline const QStringList kSearchFields = {
        QStringLiteral("identifier"), QStringLiteral("title"),     QStringLiteral("year"),
        QStringLiteral("description"), QStringLiteral("creator"),  QStringLiteral("downloads"),
        QStringLiteral("licenseurl"),  QStringLiteral("subject")};

    ArchiveOrgProvider();
    explicit ArchiveOrgProvider(QString root, std::chrono::milliseconds searchTimeout = kSearchTimeout,
                                std::chrono::milliseconds detailsTimeout = kDetailsTimeout,
                                std::chrono::milliseconds deadline = kRequestDeadline);

    // Every request ends within the deadline given to the constructor
    // (UrlError timedOut), and at once when `cancel` fires (UrlError
    // cancelled), so its coroutine never outlives the one who asked.

    // One page of films, never access-restricted ones, read on the thread
    // pool. Throws NetError / UrlError (dataLengthExceedsMaximum for an
    // answer over kMaxSearchBytes).
    QCoro::Task<QList<MediaItem>> search(std::optional<QString> text, std::optional<QString> extra, QString sort,
                                         int rows, int page, CancelToken cancel = {}) const;
    // One item with its files in preference order, read on the thread pool.
    // Throws NetError (empty when unreadable) / UrlError.
    QCoro::Task<ArchiveDetails> details(QString id, CancelToken cancel = {}) const;

    // The address of the search request (no request is sent).
    std::optional<QUrl> searchURL(const std::optional<QString> &text, const std::optional<QString> &extra,
                                  const QString &sort, int rows, int page) const;

    const QString &root() const { return m_root; }

    static QStringList sanitize(const QString &text);
    static QString buildQuery(const std::optional<QString> &text, const std::optional<QString> &extra);
    static QList<MediaItem> parseSearch(const QByteArray &body);
    std::optional<ArchiveDetails> parseDetails(const QByteArray &body, const QString &id) const;
    static std::optional<QString> first(const QJsonValue &value);

private:
    QString m_root;
    std::chrono::milliseconds m_searchTimeout;
    std::chrono::milliseconds m_detailsTimeout;
    std::chrono::milliseconds m_deadline;
};

} // namespace varmel
