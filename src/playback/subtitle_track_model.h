/*
 * Declares the list model behind the subtitle menu. The tracks are replaced whole by setTracks or
 * grow one row at a time through append, and the count property mirrors rowCount.
 */
#pragma once

#include "playback/stream_types.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQmlIntegration>

namespace varmel {

// The subtitle tracks offered in the player, for the subtitle menu.
class SubtitleTrackModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by SubtitleManager")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    // Roles start after Qt::UserRole so they cannot clash with Qt's built-in roles.
    enum Role { NameRole = Qt::UserRole + 1, UrlRole };

    explicit SubtitleTrackModel(QObject *parent = nullptr);

    const QList<SubtitleTrack> &tracks() const { return m_tracks; }
    void setTracks(const QList<SubtitleTrack> &tracks);
    void append(const SubtitleTrack &track);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<SubtitleTrack> m_tracks;
};

} // namespace varmel
