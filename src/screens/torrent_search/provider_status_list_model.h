#pragma once

#include "providers/search_aggregator.h"
#include "screens/record_list_model.h"

namespace varmel {

// The state of each provider in the current torrent search.
class ProviderStatusListModel : public RecordListModelOf<ProviderStatus> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the torrent search controller")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        StateRole,  // "ok", "failed" or "pending"
        CountRole,
        MessageRole,
        OffersSettingsRole,
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setStatuses(const QList<ProviderStatus> &statuses);
    const QList<ProviderStatus> &statuses() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace varmel
