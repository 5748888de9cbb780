#pragma once

// The sidebar's list for QML; every other list lives beside its screen.

#include "screens/record_list_model.h"

#include <QHash>

namespace varmel {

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
