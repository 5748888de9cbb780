#pragma once

#include "storage/records.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace varmel {

// The items of a play cell's quality menu: the quality variants of one film,
// lowest quality first. Filled when a menu opens; one menu is open at a time.
class QualityVariantListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the torrent search screen")
public:
    enum Role { LabelRole = Qt::UserRole + 1 };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    void setVariants(const QList<TorrentResult> &variants);
    const QList<TorrentResult> &variants() const { return m_variants; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<TorrentResult> m_variants;
};

} // namespace varmel
