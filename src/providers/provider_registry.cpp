/*
 * Reads and rewrites the provider list held by the settings store. Each call fetches the list
 * afresh, edits a copy and writes the whole list back, so the registry keeps nothing but the store
 * pointer. The three edits each emit changed at the end, whether or not the store took the new
 * list.
 */
#include "providers/provider_registry.h"

#include "providers/torrent_providers.h"
#include "storage/settings_store.h"

#include <algorithm>

namespace varmel {

ProviderRegistry::ProviderRegistry(SettingsStore *settings, QObject *parent) : QObject(parent), m_settings(settings) {}

QList<TorrentSearchProviderPtr> ProviderRegistry::enabledProviders() const
{
    QList<TorrentSearchProviderPtr> providers;
    // With no store (none was given, or the QPointer went null when the store was destroyed) the
    // list is empty.
    if (!m_settings)
        return providers;
    const QList<ProviderConfig> configs = m_settings->providers();
    for (const ProviderConfig &config : configs) {
        if (!config.enabled)
            continue;
        // A configuration that makeProvider turns into a null pointer is left out, and the rest of
        // the list is still returned.
        if (TorrentSearchProviderPtr provider = makeProvider(config))
            providers.append(std::move(provider));
    }
    return providers;
}

void ProviderRegistry::setEnabled(const QUuid &id, bool enabled)
{
    if (m_settings) {
        QList<ProviderConfig> configs = m_settings->providers();
        const auto it = std::find_if(configs.begin(), configs.end(),
                                     [&id](const ProviderConfig &config) { return config.id == id; });
        // An unknown id leaves the stored list untouched.
        if (it != configs.end()) {
            it->enabled = enabled;
            m_settings->setProviders(configs);
        }
    }
    emit changed();
}

void ProviderRegistry::remove(const QUuid &id)
{
    if (m_settings) {
        QList<ProviderConfig> configs = m_settings->providers();
        // Removes every entry with that id, duplicates included; an unknown id writes back the
        // same list.
        configs.removeIf([&id](const ProviderConfig &config) { return config.id == id; });
        m_settings->setProviders(configs);
    }
    emit changed();
}

bool ProviderRegistry::add(const ProviderConfig &config)
{
    bool stored = false;
    if (m_settings) {
        QList<ProviderConfig> configs = m_settings->providers();
        configs.append(config);
        // storeProviders reports whether the store kept the list, which the other edits'
        // setProviders does not.
        stored = m_settings->storeProviders(configs);
    }
    emit changed();
    return stored;
}

} // namespace varmel
