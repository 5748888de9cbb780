#pragma once

// What the catalogue screens' QML tests drive: a catalogue stub on
// 127.0.0.1 whose answers each test chooses, the one AppState and its
// watch history.

#include "support/test_http_server.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

class CatalogueBench : public QObject {
    Q_OBJECT

public:
    explicit CatalogueBench(QObject *parent = nullptr);
    ~CatalogueBench() override;

    // How the stub answers one kind of catalogue request: "featured",
    // "popular" (the Home shelves), "collection" (Discover) or "search".
    // Modes: "items" (`count` items named <kind>0, <kind>1...), "empty",
    // "fail" (HTTP 500) or "hold" (never answered).
    Q_INVOKABLE void setAnswer(const QString &kind, const QString &mode, int count = 3);
    // Requests of one kind so far.
    Q_INVOKABLE int requestCount(const QString &kind) const;
    // A catalogue item as the screens hand it on (a MediaItem).
    Q_INVOKABLE QVariant item(const QString &id, const QString &title) const;
    // A watch-history entry of a catalogue file.
    Q_INVOKABLE void addHistory(const QString &id, const QString &title, double position, double duration);
    // A warning the next test provokes on purpose (see expectEngineWarning).
    Q_INVOKABLE void expectWarning(const QString &pattern);
    Q_INVOKABLE QUrl posterUrl(const QString &id) const;
    // The grid choice as stored, read back by a fresh settings store.
    Q_INVOKABLE bool storedGridView() const;
    Q_INVOKABLE QString itemId(const QVariant &item) const;
    // Empties the watch history and the screens' settings.
    Q_INVOKABLE void reset();

private:
    varmel::test::TestHttpServer m_server;
    QHash<QString, QString> m_modes;
    QHash<QString, int> m_counts;
};
