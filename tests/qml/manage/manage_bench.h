#pragma once

// What the manage screens' QML tests drive: the one AppState with its real
// stores, a file server on 127.0.0.1 for downloads and provider tests,
// torrent sessions that reach only 127.0.0.1, and a count of every settings
// write.

#include "support/test_http_server.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace varmel {
struct ProviderConfig;
}

class ManageBench : public QObject {
    Q_OBJECT
    Q_PROPERTY(int settingsWrites READ settingsWrites NOTIFY settingsWritesChanged)
    // The most characters of an outside text a label is given (before "…").
    Q_PROPERTY(int shownTextChars READ shownTextChars CONSTANT)
    // The longest line of the mirrors editor: a longer stored one shows as
    // its start and "…", this long in all.
    Q_PROPERTY(int heldMirrorLineChars READ heldMirrorLineChars CONSTANT)
    // VARMEL_TEST_SEED when set, else 0 (a test's own fixed seed).
    Q_PROPERTY(int testSeed READ testSeed CONSTANT)

public:
    explicit ManageBench(QObject *parent = nullptr);
    ~ManageBench() override;

    // Back to a blank state: no history, tasks, sessions or saved files, the
    // default settings and providers, no writes counted.
    Q_INVOKABLE void reset();

    // A history entry played `daysAgo` days ago; newest last.
    Q_INVOKABLE void addHistory(const QString &key, const QString &title, double position, double duration,
                                int daysAgo = 0);
    Q_INVOKABLE QStringList historyKeys() const;
    // A file of `size` bytes in the downloads folder, unlisted until the
    // next rescan.
    Q_INVOKABLE void writeSavedFile(const QString &name, qint64 size);
    Q_INVOKABLE int savedCount() const;
    Q_INVOKABLE QString downloadsFolder() const;
    // A new empty folder inside the run's home.
    Q_INVOKABLE QUrl makeFolder(const QString &name) const;

    // Serves `size` bytes at `path`; stalls after `stallAfter` body bytes
    // when it is 0 or more, so the transfer stays running.
    Q_INVOKABLE void serveFile(const QString &path, qint64 size, qint64 stallAfter = -1);
    // The same without a Content-Length: the size is never reported.
    Q_INVOKABLE void serveUnsized(const QString &path, qint64 size, qint64 stallAfter);
    Q_INVOKABLE void serveStatus(const QString &path, int status);
    // Starts a catalogue download of that path; empty text when it began.
    Q_INVOKABLE QString startDownload(const QString &title, const QString &path, qint64 expectedSize);
    // The bytes at the first task's destination equal what was served.
    Q_INVOKABLE bool savedBytesMatch(const QString &fileName, qint64 size) const;
    Q_INVOKABLE QString firstTaskState() const;
    Q_INVOKABLE int requestCount(const QString &path) const;
    Q_INVOKABLE QString lastRangeHeader(const QString &path) const;

    // A session of a made-up info hash whose only tracker is unreachable on
    // 127.0.0.1; streaming, or seeding after its stream ended.
    Q_INVOKABLE QString startSession(const QString &title, bool streaming);
    Q_INVOKABLE int sessionCount() const;
    // The key of the session the player streams from, or empty.
    Q_INVOKABLE QString nowPlayingKey() const;

    // The settings as a fresh store reads them back from disk.
    Q_INVOKABLE QVariantMap storedSettings() const;
    // Makes the only providers a Torznab index (answering on 127.0.0.1 at
    // `indexerPath`) and the catalogue.
    Q_INVOKABLE void useTestProviders(const QString &indexerPath = QStringLiteral("/torznab"));
    // Answers at `path` as an indexer that fails with an error text of
    // `length` characters without a space.
    Q_INVOKABLE void serveIndexerError(const QString &path, int length);
    Q_INVOKABLE QString torznabAddress() const;
    // Gives the test index this name and these mirror lines, as a settings
    // file of the user's own may hold them.
    Q_INVOKABLE void setIndexer(const QString &name, const QStringList &mirrors);
    Q_INVOKABLE QStringList providerNames() const;
    // The stored provider of that name, as a map (apiKey included).
    Q_INVOKABLE QVariantMap provider(const QString &name) const;
    // The same as the next start reads it from the file on disk, with
    // "readable" (the reader takes the file) and "keptAside" (files set
    // aside beside it); empty but for those when it is not there.
    Q_INVOKABLE QVariantMap providerOnDisk(const QString &name) const;
    // Gives the test index this base address and key.
    Q_INVOKABLE void setIndexerAddress(const QString &base, const QString &apiKey);
    // Adds a disabled provider "Bulky" whose long address leaves the
    // settings file at most `bytes` bytes short of the most its reader
    // takes; returns the bytes left.
    Q_INVOKABLE int leaveSettingsRoom(int bytes);
    Q_INVOKABLE void removeProvider(const QString &name);
    // A line of mirrors as the row splits and checks it.
    Q_INVOKABLE static QStringList mirrorAddresses(const QString &line);
    Q_INVOKABLE static bool isValidMirror(const QString &address);
    Q_INVOKABLE static void setClipboardText(const QString &text);

    // What assistive technology reads of an item: its accessible interface's
    // name, description and value, the text interface's text and whether it
    // reports a password field.
    Q_INVOKABLE QVariantMap accessibleTexts(QObject *item) const;

    int settingsWrites() const { return m_settingsWrites; }
    static int shownTextChars();
    static int heldMirrorLineChars();
    static int testSeed();

signals:
    void settingsWritesChanged();

private slots:
    void countWrite();

private:
    // Changes every Torznab provider of the settings with `edit`.
    void editIndexers(const std::function<void(varmel::ProviderConfig &)> &edit);

    varmel::test::TestHttpServer m_server;
    int m_settingsWrites = 0;
};
