#pragma once

#include <QString>

#include <exception>

namespace varmel {

// The failure of one provider as a whole, shown to the user as its description.
struct ProviderError {
    enum class Kind { notConfigured, unreachable, webPage, notJSON, unexpectedFormat };

    Kind kind = Kind::notConfigured;
    QString name;
    QString host;   // unreachable, webPage, notJSON: the host of the first address tried
    QString detail; // unreachable: the reason of the last address tried (not in the sentence)

    static ProviderError notConfigured(const QString &name) { return {Kind::notConfigured, name, {}, {}}; }
    static ProviderError unreachable(const QString &name, const QString &host, const QString &detail)
    {
        return {Kind::unreachable, name, host, detail};
    }
    static ProviderError webPage(const QString &name, const QString &host) { return {Kind::webPage, name, host, {}}; }
    static ProviderError notJSON(const QString &name, const QString &host) { return {Kind::notJSON, name, host, {}}; }
    static ProviderError unexpectedFormat(const QString &name) { return {Kind::unexpectedFormat, name, {}, {}}; }

    QString description() const;

    friend bool operator==(const ProviderError &, const ProviderError &) = default;
};

// The failure of one attempt against one address (ProviderClient::Failure);
// humanize() gives its short text, it is never shown on its own.
struct ProviderFailure {
    enum class Kind { network, status, html, notJSON };

    Kind kind = Kind::network;
    QString text; // network: the reason, "invalid address"
    int status = 0;

    static ProviderFailure network(const QString &text) { return {Kind::network, text, 0}; }
    static ProviderFailure httpStatus(int status) { return {Kind::status, {}, status}; }
    static ProviderFailure html() { return {Kind::html, {}, 0}; }
    static ProviderFailure notJSON() { return {Kind::notJSON, {}, 0}; }

    friend bool operator==(const ProviderFailure &, const ProviderFailure &) = default;
};

// The indexer's own error document of a Torznab reply ("Torznab" domain).
struct TorznabError {
    int code = 0;
    QString description;
};

// A body that the JSON reader cannot read (the counterpart of a syntax error).
struct JsonSyntaxError {
    QString description;
};

// A body that the XML reader cannot read.
struct XmlSyntaxError {
    QString description;
};

// The user-facing description of any error the provider layer may raise or pass on.
// Never contains a request address: transport failures carry fixed reasons only.
QString errorDescription(const std::exception_ptr &error);

// Where in Settings the user mends a provider's failure: not there (a time-out,
// a network error), in the provider's row as a whole (what an indexer reports
// of its own limits and functions), or in a field of the provider's editor.
enum class SettingsMend { none, provider, address, apiKey };

// The Torznab error codes of the indexer's account (wrong, suspended or short
// of rights): the API key names the account, so another key mends them.
inline constexpr int kTorznabFirstAccountCode = 100;
inline constexpr int kTorznabLastAccountCode = 199;

// Where a failure of the provider layer is mended. A provider's own failure
// (no address, unreachable, a web page or other data than its API's) lies in
// its address and mirrors; an indexer's error document in its key when it
// speaks of the account, else in the provider as a whole.
SettingsMend settingsMend(const std::exception_ptr &error);

} // namespace varmel
