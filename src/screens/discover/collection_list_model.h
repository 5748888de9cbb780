#pragma once

#include "screens/record_list_model.h"
#include "screens/discover/collection.h"

#include <QHash>

namespace varmel {

// The fixed Discover collections, the chosen one marked.
class CollectionListModel : public RecordListModelOf<Collection> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by the screens' controllers")
public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, ChosenRole };
    Q_ENUM(Role)

    explicit CollectionListModel(QObject *parent = nullptr);

    // Marks the collection equal to `chosen` (none: no row).
    void setChosen(const std::optional<Collection> &chosen);
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::optional<Collection> m_chosen;
};

} // namespace varmel
