/*
 * Holds the offered subtitle tracks as a flat list model for QML. Each row gives a shortened name
 * and the track URL under the "name" and "url" roles, and count notifications follow changes in
 * size.
 */
#include "playback/subtitle_track_model.h"

#include "providers/shown_text.h"

namespace varmel {

SubtitleTrackModel::SubtitleTrackModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void SubtitleTrackModel::setTracks(const QList<SubtitleTrack> &tracks)
{
    // Assigning an identical list does nothing, so views keep their state. countChanged fires only
    // when the size differs.
    if (tracks == m_tracks)
        return;
    const bool countChanges = tracks.size() != m_tracks.size();
    beginResetModel();
    m_tracks = tracks;
    endResetModel();
    if (countChanges)
        emit countChanged();
}

void SubtitleTrackModel::append(const SubtitleTrack &track)
{
    const int row = int(m_tracks.size());
    beginInsertRows({}, row, row);
    m_tracks.append(track);
    endInsertRows();
    emit countChanged();
}

int SubtitleTrackModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_tracks.size());
}

QVariant SubtitleTrackModel::data(const QModelIndex &index, int role) const
{
    // Out-of-range or child indices get an empty value.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SubtitleTrack &track = m_tracks.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        // A file's name from a torrent or the catalogue, of any length.
        return ShownText::cut(track.name);
    case UrlRole:
        return track.url;
    default:
        return {};
    }
}

QHash<int, QByteArray> SubtitleTrackModel::roleNames() const
{
    return {{NameRole, "name"}, {UrlRole, "url"}};
}

} // namespace varmel
