#pragma once

// The thin list models QML reads the stored records through. Each holds a
// copy of its list, replaced whole by its owner; roles give the fields and
// the few texts formatted here rather than in QML.

#include "engine/torrent_engine.h"
#include "providers/search_aggregator.h"
#include "screens/record_list_model.h"
#include "storage/download_manager.h"
#include "storage/library_store.h"
#include "storage/records.h"

#include <QHash>
#include <QList>

namespace varmel {

// Watch-history entries (the history, recently viewed).
class HistoryListModel : public RecordListModelOf<HistoryEntry> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by the application")
public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        ItemIDRole,
        TitleRole,
        SourceRole,
        IsLocalRole,
        ThumbnailRole,
        PositionRole,
        DurationRole,
        LastPlayedRole,
        ProgressRole,      // position / duration in 0...1; 0 without a duration
        PositionTextRole,  // the position as playback time
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setEntries(const QList<HistoryEntry> &entries);
    const QList<HistoryEntry> &entries() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// Catalogue downloads.
class DownloadTaskListModel : public RecordListModelOf<DownloadTask> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by the application")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        UrlRole,
        DestRole,
        ReceivedRole,
        ExpectedRole,
        StateRole,    // "downloading", "paused", "finished" or "failed"
        MessageRole,  // the failure text
        ProgressRole, // received / expected in 0...1; 0 without a size
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setTasks(const QList<DownloadTask> &tasks);
    const QList<DownloadTask> &tasks() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// Video files in the downloads folder.
class SavedFileListModel : public RecordListModelOf<SavedFile> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by the application")
public:
    enum Role {
        UrlRole = Qt::UserRole + 1,
        PathRole,
        NameRole,   // file name with extension
        TitleRole,  // file name without extension
        SizeRole,
        AddedRole,
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setFiles(const QList<SavedFile> &files);
    const QList<SavedFile> &files() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// Running torrent sessions.
class SessionListModel : public RecordListModelOf<TorrentEngine::Entry> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by the application")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        StreamingRole,
        HasMetadataRole,
        PeersRole,
        DownRateRole,
        UpRateRole,
        DownloadedRole,
        UploadedRole,
        StreamProgressRole,
        StreamReadyRole,
        CompleteRole,
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setEntries(const QList<TorrentEngine::Entry> &entries);
    const QList<TorrentEngine::Entry> &entries() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// Configured search providers.
class ProviderConfigListModel : public RecordListModelOf<ProviderConfig> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by the application")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,  // the identifier's text
        NameRole,
        KindRole,  // the kind's raw value
        BaseURLRole,
        HasApiKeyRole,
        EnabledRole,
        MirrorsRole,
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setProviders(const QList<ProviderConfig> &providers);
    const QList<ProviderConfig> &providers() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The sidebar's sections with their icons.
class SidebarModel : public RecordListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by the application")
public:
    enum Role { TitleRole = Qt::UserRole + 1, IconRole };
    Q_ENUM(Role)

    explicit SidebarModel(QObject *parent = nullptr);

    int count() const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace varmel
