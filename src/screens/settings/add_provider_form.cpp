#include "screens/settings/add_provider_form.h"

#include "providers/provider_registry.h"
#include "providers/provider_url.h"
#include "screens/service_binding.h"
#include "screens/settings/provider_texts.h"
#include "storage/settings_store.h"

#include <QUuid>

#include <algorithm>

namespace varmel {

namespace {

int indexOf(ProviderKind kind)
{
    const auto it = std::find(kAllProviderKinds.begin(), kAllProviderKinds.end(), kind);
    return int(it - kAllProviderKinds.begin());
}

} // namespace

AddProviderForm::AddProviderForm(QObject *parent) : QObject(parent), m_kindIndex(indexOf(ProviderKind::torznab)) {}

void AddProviderForm::setRegistry(ProviderRegistry *registry)
{
    if (!rebindService(m_registry, registry, this))
        return;
    emit registryChanged();
}

void AddProviderForm::setName(const QString &name)
{
    if (name != m_name) {
        m_name = name;
        m_message.clear();
        emit changed();
    }
}

void AddProviderForm::setKindIndex(int index)
{
    if (index >= 0 && index < int(kAllProviderKinds.size()) && index != m_kindIndex) {
        m_kindIndex = index;
        m_message.clear();
        emit changed();
    }
}

ProviderKind AddProviderForm::kind() const
{
    return kAllProviderKinds[size_t(m_kindIndex)];
}

void AddProviderForm::setUrl(const QString &url)
{
    if (url != m_url) {
        m_url = url;
        m_message.clear();
        emit changed();
    }
}

void AddProviderForm::setKey(const QString &key)
{
    if (key != m_key) {
        m_key = key;
        m_message.clear();
        emit changed();
    }
}

bool AddProviderForm::valid() const
{
    return !m_name.isEmpty() && ProviderURL::validate(m_url).has_value();
}

QStringList AddProviderForm::kindLabels()
{
    return ProviderTexts::kindLabels();
}

QString AddProviderForm::urlTitle()
{
    return QStringLiteral("Base URL (e.g. http://localhost:9117/api/v2.0/indexers/all/results/torznab/api)");
}

bool AddProviderForm::add()
{
    if (!valid() || !m_registry)
        return false;
    ProviderConfig config;
    config.id = QUuid::createUuid();
    config.name = m_name;
    config.kind = kind();
    config.baseURL = m_url;
    config.apiKey = m_key;
    config.enabled = true;
    if (!m_registry->add(config)) {
        m_message = SettingsStore::kTooLargeNotice;
        emit changed();
        return false;
    }
    return true;
}

} // namespace varmel
