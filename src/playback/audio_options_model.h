#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace varmel {

// One audio track of the loaded item, as mpv's track list describes it.
// Language and title come from the file and are plain text for display.
struct AudioOption {
    int trackId = 0;     // mpv's "aid"
    QString language;    // as stored in the file, e.g. "eng"; empty when unknown
    QString title;       // empty when the file names none
    // Title and language name ("Commentary (English)"), one of them, or
    // "Track N" when the file gives neither.
    QString displayName() const;
    bool operator==(const AudioOption &) const = default;
};

// The audio tracks of the loaded item for the player's audio menu.
// Roles: trackId, language, title, displayName, selected.
class AudioOptionsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by VideoPlayerManager")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { TrackIdRole = Qt::UserRole + 1, LanguageRole, TitleRole, DisplayNameRole, SelectedRole };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<AudioOption> &options() const { return m_options; }
    // Replaces the rows only when the list differs.
    void setOptions(const QList<AudioOption> &options);
    void setSelected(int row);

signals:
    void countChanged();

private:
    QList<AudioOption> m_options;
    int m_selected = -1;
};

} // namespace varmel
