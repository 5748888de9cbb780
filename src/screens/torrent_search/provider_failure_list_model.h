#pragma once

#include "providers/search_aggregator.h"
#include "screens/record_list_model.h"

#include <QString>

namespace varmel {

// The providers that failed in the current search, in status order, with
// the one line that stands for all of them above the results: a lone
// failure's own message, else how many failed and their names. However many
// fail, the screen gives them one banner and lists each reason on request.
class ProviderFailureListModel : public RecordListModelOf<ProviderStatus> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the torrent search controller")
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(bool offersSettings READ offersSettings NOTIFY summaryChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        MessageRole,
        OffersSettingsRole,
        AccessibleNameRole,
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    // Keeps the failed ones of a search's statuses.
    void setStatuses(const QList<ProviderStatus> &statuses);

    // What a screen reader says of a failure: its message, after the
    // provider's name unless the message names the provider already,
    // wherever in the sentence. Both are cut, as the row shows them.
    static QString accessibleName(const QString &name, const QString &message);

    // Where Tab goes from `row` among the rows' ways to Settings: the next
    // failure that Settings can mend, or the one before going back, round
    // the list. From -1 (no row) it starts at the first, or going back at
    // the last. -1 when Settings mends none of them.
    Q_INVOKABLE int nextMendable(int row, bool forward) const;

    QString summary() const { return m_summary; }
    // Whether the settings can mend any of the failures.
    bool offersSettings() const { return m_offersSettings; }

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void summaryChanged();

private:
    QString m_summary;
    bool m_offersSettings = false;
};

} // namespace varmel
