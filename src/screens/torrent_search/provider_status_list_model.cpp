/*
 * Exposes the statuses of a torrent search's providers to QML, one row per status; rows are
 * replaced keyed by provider id, and data turns each status into role values, cutting every text
 * that reaches the screen.
 */
#include "screens/torrent_search/provider_status_list_model.h"

#include "providers/shown_text.h"

namespace varmel {

namespace {

// A value outside the three kinds gives an empty string.
QString stateName(ProviderStatus::State::Kind kind)
{
    switch (kind) {
    case ProviderStatus::State::Kind::ok: return QStringLiteral("ok");
    case ProviderStatus::State::Kind::failed: return QStringLiteral("failed");
    case ProviderStatus::State::Kind::pending: return QStringLiteral("pending");
    }
    return {};
}

} // namespace

void ProviderStatusListModel::setStatuses(const QList<ProviderStatus> &statuses)
{
    // The id lambda is the key that replaceRows receives to match old rows with new ones.
    replaceRows(m_rows, statuses, [](const ProviderStatus &s) { return s.id; });
}

QVariant ProviderStatusListModel::data(const QModelIndex &index, int role) const
{
    const ProviderStatus *statusRow = row(index);
    if (!statusRow)
        return {};
    const ProviderStatus &status = *statusRow;
    switch (role) {
    case IdRole: return uuidText(status.id);
    // Plain views and the name role get the same cut name.
    case Qt::DisplayRole:
    case NameRole: return ShownText::cut(status.name);
    case StateRole: return stateName(status.state.kind);
    case CountRole: return status.state.count;
    case MessageRole: return ShownText::cut(status.state.message);
    case OffersSettingsRole: return status.offersSettings();
    }
    return {};
}

QHash<int, QByteArray> ProviderStatusListModel::roleNames() const
{
    return {{IdRole, "id"},       {NameRole, "name"},       {StateRole, "state"},
            {CountRole, "count"}, {MessageRole, "message"}, {OffersSettingsRole, "offersSettings"}};
}

} // namespace varmel
