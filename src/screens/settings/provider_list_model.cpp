/*
 * Exposes the stored provider entries to QML as list rows. `setProviders` hands the new list to
 * `replaceRows`, with each entry's id as the row key. `data` turns one entry into display-ready
 * values: names, addresses and captions are cut, and the address has the key taken out. Of the API
 * key, only whether one is set is exposed.
 */
#include "screens/settings/provider_list_model.h"

#include "providers/api_key_text.h"
#include "providers/shown_text.h"
#include "screens/settings/provider_texts.h"

namespace varmel {

void ProviderConfigListModel::setProviders(const QList<ProviderConfig> &providers)
{
    // The key function returns the provider's identifier, so rows are matched by id rather than by
    // position or by content.
    replaceRows(m_rows, providers, [](const ProviderConfig &p) { return p.id; });
}

QVariant ProviderConfigListModel::data(const QModelIndex &index, int role) const
{
    const ProviderConfig *configRow = row(index);
    if (!configRow)
        return {};
    const ProviderConfig &config = *configRow;
    switch (role) {
    case IdRole: return uuidText(config.id);
    // The display role falls through to the name role, so views that ask only for
    // `Qt::DisplayRole` get the same cut name.
    case Qt::DisplayRole:
    case NameRole: return ShownText::cut(config.name);
    case KindRole: return rawValue(config.kind);
    // The base address goes through `withoutApiKey` with this provider's own key before it is cut,
    // so a key written into the URL is not shown.
    case BaseURLRole: return ShownText::cut(withoutApiKey(config.baseURL, config.apiKey));
    case HasApiKeyRole: return !config.apiKey.isEmpty();
    case EnabledRole: return config.enabled;
    // Each mirror is cut on its own, so one very long address cannot push the others out of view.
    case MirrorsRole: {
        QStringList shown;
        for (const QString &mirror : config.mirrors)
            shown.append(ShownText::cut(mirror));
        return shown;
    }
    case KindLabelRole: return ProviderTexts::kindLabel(config.kind);
    case CaptionRole: return ShownText::cut(ProviderTexts::caption(config));
    // Only the `archiveOrg` kind counts as the catalogue.
    case IsCatalogueRole: return config.kind == ProviderKind::archiveOrg;
    }
    // Roles not listed in the switch give an invalid `QVariant`.
    return {};
}

QHash<int, QByteArray> ProviderConfigListModel::roleNames() const
{
    return {{IdRole, "id"},
            {NameRole, "name"},
            {KindRole, "kind"},
            {BaseURLRole, "baseURL"},
            {HasApiKeyRole, "hasApiKey"},
            {EnabledRole, "enabled"},
            {MirrorsRole, "mirrors"},
            {KindLabelRole, "kindLabel"},
            {CaptionRole, "caption"},
            {IsCatalogueRole, "isCatalogue"}};
}

} // namespace varmel
