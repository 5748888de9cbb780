#pragma once

#include "screens/record_list_model.h"
#include "storage/records.h"

#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace varmel {

// The configured search providers in list order. Rows are keyed by the
// provider's identifier, so a row's delegate (and its editor state) lives
// as long as its provider stays in the list. The API key is not a role.
class ProviderConfigListModel : public RecordListModelOf<ProviderConfig> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by their screen's controller")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,  // the identifier's text
        NameRole,
        KindRole,  // the kind's raw value
        BaseURLRole,
        HasApiKeyRole,
        EnabledRole,
        MirrorsRole,
        KindLabelRole,
        CaptionRole,
        IsCatalogueRole,
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setProviders(const QList<ProviderConfig> &providers);
    const QList<ProviderConfig> &providers() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace varmel
