#include "providers/provider_error.h"

#include "providers/cancellation.h"
#include "providers/provider_client.h"
#include "storage/net.h"

namespace varmel {

namespace {
const QString kSettingsPlace = QStringLiteral("Settings \u2192 Providers");
}

QString ProviderError::description() const
{
    switch (kind) {
    case Kind::notConfigured:
        return name + QStringLiteral(" has no address yet. Set one in ") + kSettingsPlace;
    case Kind::unreachable:
        return name + QStringLiteral(" unreachable at ") + host + QStringLiteral(". Check the address in ")
            + kSettingsPlace;
    case Kind::webPage:
        return QStringLiteral("Provider returned a web page instead of API data (") + name + QStringLiteral(" at ")
            + host + QStringLiteral("). Try another mirror in ") + kSettingsPlace;
    case Kind::notJSON:
        return name + QStringLiteral(" at ") + host + QStringLiteral(" didn't return API data. Check the address in ")
            + kSettingsPlace;
    case Kind::unexpectedFormat:
        return name
            + QStringLiteral(" answered, but not in the expected API format. Check the provider type and address in ")
            + kSettingsPlace;
    }
    return {};
}

QString errorDescription(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError &e) {
        return e.description();
    } catch (const ProviderFailure &) {
        return ProviderClient::humanize(error);
    } catch (const NetError &e) {
        return e.description();
    } catch (const UrlError &e) {
        return e.description();
    } catch (const TorznabError &e) {
        return e.description;
    } catch (const JsonSyntaxError &e) {
        return e.description;
    } catch (const XmlSyntaxError &e) {
        return e.description;
    } catch (const CancellationError &) {
        return QStringLiteral("Cancelled");
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

SettingsMend settingsMend(const std::exception_ptr &error)
{
    if (!error)
        return SettingsMend::none;
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError &) {
        return SettingsMend::address;
    } catch (const TorznabError &e) {
        if (e.code >= kTorznabFirstAccountCode && e.code <= kTorznabLastAccountCode)
            return SettingsMend::apiKey;
        return SettingsMend::provider;
    } catch (...) {
    }
    return SettingsMend::none;
}

} // namespace varmel
