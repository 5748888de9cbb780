#include "screens/torrent_search/provider_failure_list_model.h"

#include "providers/shown_text.h"

#include <QStringList>

#include <algorithm>

namespace varmel {

namespace {

QString summaryOf(const QList<ProviderStatus> &failures)
{
    if (failures.isEmpty())
        return {};
    if (failures.size() == 1)
        return ShownText::cut(failures.front().state.message);
    QStringList names;
    names.reserve(failures.size());
    for (const ProviderStatus &failure : failures)
        names.append(ShownText::cut(failure.name));
    return ShownText::cut(QString::number(failures.size()) + QStringLiteral(" providers failed: ")
                          + names.join(QStringLiteral(", ")));
}

} // namespace

void ProviderFailureListModel::setStatuses(const QList<ProviderStatus> &statuses)
{
    QList<ProviderStatus> failures;
    for (const ProviderStatus &status : statuses) {
        if (status.state.kind == ProviderStatus::State::Kind::failed)
            failures.append(status);
    }
    replaceRows(m_rows, failures, [](const ProviderStatus &s) { return s.id; });

    const QString summary = summaryOf(m_rows);
    const bool offersSettings =
        std::any_of(m_rows.cbegin(), m_rows.cend(), [](const ProviderStatus &s) { return s.offersSettings; });
    if (summary == m_summary && offersSettings == m_offersSettings)
        return;
    m_summary = summary;
    m_offersSettings = offersSettings;
    emit summaryChanged();
}

QVariant ProviderFailureListModel::data(const QModelIndex &index, int role) const
{
    const ProviderStatus *failure = row(index);
    if (!failure)
        return {};
    switch (role) {
    case IdRole: return uuidText(failure->id);
    case Qt::DisplayRole:
    case NameRole: return ShownText::cut(failure->name);
    case MessageRole: return ShownText::cut(failure->state.message);
    case OffersSettingsRole: return failure->offersSettings;
    }
    return {};
}

QHash<int, QByteArray> ProviderFailureListModel::roleNames() const
{
    return {{IdRole, "id"}, {NameRole, "name"}, {MessageRole, "message"}, {OffersSettingsRole, "offersSettings"}};
}

} // namespace varmel
