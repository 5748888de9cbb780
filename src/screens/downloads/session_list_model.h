#pragma once

#include "engine/torrent_engine.h"
#include "screens/record_list_model.h"

#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace varmel {

// Running torrent sessions, streamed or only seeding, sorted by title.
class SessionListModel : public RecordListModelOf<TorrentEngine::Entry> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by their screen's controller")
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
        FiguresTextRole,  // "Streaming · 3 peers · ↓ … · uploaded …"
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setEntries(const QList<TorrentEngine::Entry> &entries);
    const QList<TorrentEngine::Entry> &entries() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Rates are whole bytes per second, cut toward zero.
    static QString figuresText(const TorrentEngine::Entry &entry);
};

} // namespace varmel
