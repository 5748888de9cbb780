#pragma once

#include "providers/torrent_search_provider.h"
#include "storage/records.h"
#include "storage/settings_store.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

namespace varmel {

// Turns the configured provider list of the settings into searchable providers
// and edits that list. Keeps no copy of it. Lives on the GUI thread.
class ProviderRegistry : public QObject {
    Q_OBJECT
public:
    explicit ProviderRegistry(SettingsStore *settings, QObject *parent = nullptr);

    SettingsStore *settings() const { return m_settings; }

    // One provider per enabled configuration, in settings order; built anew on every call.
    QList<TorrentSearchProviderPtr> enabledProviders() const;

    void setEnabled(const QUuid &id, bool enabled);
    void remove(const QUuid &id);
    // Appends the provider; false when the store refused the longer list
    // for its size (the list stays as it was).
    bool add(const ProviderConfig &config);

signals:
    // Announced after every edit, also when nothing in the list changed.
    void changed();

private:
    QPointer<SettingsStore> m_settings;
};

} // namespace varmel
