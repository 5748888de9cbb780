/*
 * Builds the user-visible label of each provider kind and the one-line caption of a provider
 * entry, keeping the API key out of the caption.
 */
#include "screens/settings/provider_texts.h"

#include "providers/api_key_text.h"
#include "storage/net.h"

namespace varmel::ProviderTexts {

QString kindLabel(ProviderKind kind)
{
    // A value outside the four listed kinds returns an empty label.
    switch (kind) {
    case ProviderKind::archiveOrg: return QString::fromLatin1(kCatalogueDisplayName);
    case ProviderKind::apibay: return QStringLiteral("ApiBay-compatible JSON");
    case ProviderKind::yts: return QStringLiteral("YTS-compatible JSON");
    case ProviderKind::torznab: return QStringLiteral("Torznab (Jackett/Prowlarr)");
    }
    return {};
}

QStringList kindLabels()
{
    QStringList labels;
    // Labels follow the order of `kAllProviderKinds`, so a picker index matches that list's
    // position.
    for (ProviderKind kind : kAllProviderKinds)
        labels.append(kindLabel(kind));
    return labels;
}

QString caption(const ProviderConfig &config)
{
    const QString label = kindLabel(config.kind);
    if (config.kind == ProviderKind::archiveOrg)
        return label;
    // Only the address may hold the key; the label is the program's own.
    const QString address =
        config.baseURL.isEmpty() ? QStringLiteral("no address set") : withoutApiKey(config.baseURL, config.apiKey);
    return label + QStringLiteral(" · ") + address;
}

} // namespace varmel::ProviderTexts
