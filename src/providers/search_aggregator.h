#pragma once

#include "providers/cancellation.h"
#include "providers/provider_error.h"
#include "providers/torrent_search_provider.h"
#include "storage/records.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <exception>
#include <optional>

namespace varmel {

// The state of one provider in the current search.
struct ProviderStatus {
    struct State {
        enum class Kind { ok, failed, pending };
        Kind kind = Kind::pending;
        qint64 count = 0; // ok: the number of results
        QString message;  // failed: the text shown

        static State ok(qint64 count) { return {Kind::ok, count, {}}; }
        static State failed(const QString &message) { return {Kind::failed, 0, message}; }
        static State pending() { return {}; }
        friend bool operator==(const State &, const State &) = default;
    };

    QUuid id;
    QString name;
    State state;
    SettingsMend mend = SettingsMend::none; // where in Settings the failure is mended

    // The failure is mended in the provider settings.
    bool offersSettings() const { return mend != SettingsMend::none; }

    friend bool operator==(const ProviderStatus &, const ProviderStatus &) = default;
};

// Searches several providers at once and publishes one merged list with a status
// per provider. A new search supersedes the running one: its late answers are
// dropped. Lives on the GUI thread; its published fields change only there.
class SearchAggregator : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<varmel::TorrentResult> results READ results NOTIFY resultsChanged)
    Q_PROPERTY(QList<varmel::ProviderStatus> statuses READ statuses NOTIFY statusesChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(QString lastQuery READ lastQuery NOTIFY lastQueryChanged)

public:
    // Shown for providers still pending when a blank query stops a running search.
    static inline const QString kStoppedMessage = QStringLiteral("Search stopped");

    explicit SearchAggregator(QObject *parent = nullptr);
    ~SearchAggregator() override;

    const QList<TorrentResult> &results() const { return m_results; }
    const QList<ProviderStatus> &statuses() const { return m_statuses; }
    bool isSearching() const { return m_isSearching; }
    const QString &lastQuery() const { return m_lastQuery; }

    // Returns at once; the providers run in a task of their own. A null provider is skipped.
    void search(const QString &query, const QList<TorrentSearchProviderPtr> &providers);

    // Joins results that name the same torrent (info hash, else id).
    static QList<TorrentResult> merge(const QList<TorrentResult> &results);

    // The status line of a failed provider, and whether the provider settings can mend it.
    struct Failure {
        QString message;
        bool offersSettings = false;
        friend bool operator==(const Failure &, const Failure &) = default;
    };
    static Failure failure(const QString &providerName, const std::exception_ptr &error);

signals:
    void resultsChanged();
    void statusesChanged();
    void isSearchingChanged();
    void lastQueryChanged();

private:
    QCoro::Task<> runSearch(CancelToken cancel, QList<TorrentSearchProviderPtr> providers, QString query);
    void answer(const QUuid &id, std::optional<QList<TorrentResult>> list, const std::exception_ptr &error);
    void childFinished(const CancelToken &cancel);
    void setIsSearching(bool value);

    QList<TorrentResult> m_results;
    QList<ProviderStatus> m_statuses;
    bool m_isSearching = false;
    QString m_lastQuery;
    QHash<QUuid, QList<TorrentResult>> m_perProvider;
    CancelToken m_task;    // the switch of the most recent search
    int m_remaining = 0;   // children of that search still running
};

} // namespace varmel
