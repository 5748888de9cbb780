#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace varmel {

class TorrentResultsModel;

// The items of the Sources menu: every source name of the current results,
// ascending by character codes, each on while its results are not hidden.
class SourceFilterModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the torrent search screen")
public:
    enum Role { NameRole = Qt::UserRole + 1, ShownRole };
    Q_ENUM(Role)

    explicit SourceFilterModel(TorrentResultsModel *results, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Switches the name's results on or off.
    Q_INVOKABLE void setShown(int row, bool shown);

private:
    void refresh();

    TorrentResultsModel *m_results;
    QStringList m_names;
};

} // namespace varmel
