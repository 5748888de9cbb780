/*
 * Implements the per-provider row of the Settings screen and the list model for its
 * connection-test results. `ProviderRow` follows the store's entry for its id in `m_config`, and
 * reloads it on `providersChanged`. The base and mirror edit texts belong to the row and are
 * filled once by `appeared`. Each edit becomes an updated entry through `edited()` and is saved
 * through `store()`; a refused save puts back the previous text. `runTest` commits, then probes
 * the stored entry's addresses through `ProviderHealthChecker`, feeding `MirrorHealthListModel` as
 * results arrive. `cancelTest` and the destructor stop a run through its cancel token.
 */
#include "screens/settings/provider_row.h"

#include "providers/api_key_text.h"
#include "providers/provider_registry.h"
#include "providers/provider_url.h"
#include "providers/shown_text.h"
#include "screens/service_binding.h"
#include "screens/settings/provider_texts.h"
#include "storage/settings_store.h"


#include <algorithm>
#include <limits>

namespace varmel {

// MirrorHealthListModel

void MirrorHealthListModel::setResults(const QList<MirrorHealth> &results)
{
    // All rows are replaced with a model reset. `countChanged` is sent after the reset ends, so
    // bindings on the count read the new rows.
    beginResetModel();
    m_rows = results;
    endResetModel();
    emit countChanged();
}

QString MirrorHealthListModel::detailText(const MirrorHealth &health)
{
    // `millis` is optional. With a value, for example detail "200" and 42, the text is "200 · 42
    // ms"; without one, the detail stands alone.
    if (!health.millis)
        return health.detail;
    return health.detail + QStringLiteral(" · %1 ms").arg(*health.millis);
}

QVariant MirrorHealthListModel::data(const QModelIndex &index, int role) const
{
    const MirrorHealth *health = row(index);
    if (!health)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case UrlRole: return ShownText::cut(health->url);
    case DetailTextRole: return ShownText::cut(detailText(*health));
    // Reachability is checked first, so an unreachable address reads "unreachable" whatever
    // `formatOK` holds.
    case VerdictRole:
        if (!health->reachable)
            return QStringLiteral("unreachable");
        return health->formatOK ? QStringLiteral("ok") : QStringLiteral("format");
    }
    return {};
}

QHash<int, QByteArray> MirrorHealthListModel::roleNames() const
{
    return {{UrlRole, "url"}, {DetailTextRole, "detailText"}, {VerdictRole, "verdict"}};
}

// ProviderRow

ProviderRow::ProviderRow(QObject *parent) : QObject(parent), m_results(new MirrorHealthListModel(this)) {}

// Delegating to the parent constructor creates `m_results`. The id is set before `setSettings`, so
// the `reloadConfig` it triggers finds this provider's entry.
ProviderRow::ProviderRow(SettingsStore *settings, ProviderRegistry *registry, const QUuid &id, QObject *parent)
    : ProviderRow(parent)
{
    m_id = id;
    setRegistry(registry);
    setSettings(settings);
}

ProviderRow::~ProviderRow()
{
    // The test's last steps may run within cancelTest(): they find the row
    // ending and leave it alone.
    m_ending = true;
    cancelTest();
}

void ProviderRow::setSettings(SettingsStore *settings)
{
    // Only when `rebindService` returns true are the connection and reload done, so repeating the
    // same store adds no second connection.
    if (!rebindService(m_settings, settings, this))
        return;
    if (m_settings)
        connect(m_settings, &SettingsStore::providersChanged, this, &ProviderRow::reloadConfig);
    reloadConfig();
}

void ProviderRow::setRegistry(ProviderRegistry *registry)
{
    if (!rebindService(m_registry, registry, this))
        return;
    emit registryChanged();
}

QString ProviderRow::providerId() const
{
    return m_id.isNull() ? QString() : uuidText(m_id);
}

void ProviderRow::setProviderId(const QString &text)
{
    // `QUuid::fromString` gives a null id for text it cannot parse. A null id matches no entry in
    // `reloadConfig`, so `m_config` keeps what it held.
    const QUuid id = QUuid::fromString(text);
    if (id == m_id)
        return;
    m_id = id;
    reloadConfig();
}

void ProviderRow::reloadConfig()
{
    // A provider that left the list keeps its last entry: the row is about
    // to go, and a late edit of it is ignored by the store.
    if (m_settings) {
        // The first entry with this id wins.
        for (const ProviderConfig &config : m_settings->providers()) {
            if (config.id == m_id) {
                m_config = config;
                break;
            }
        }
    }
    // Limits are widened, and their signal sent, before `configChanged`, so a longer stored key
    // already has room when the key field rebinds.
    widenFieldLimits();
    emit configChanged();
    // `lastWorkingText` takes the key out of the shown address, so it is read again whenever the
    // entry, and with it the key, may have changed.
    emit lastWorkingChanged();
}

QString ProviderRow::shownName() const
{
    return ShownText::cut(m_config.name);
}

QString ProviderRow::caption() const
{
    return ShownText::cut(ProviderTexts::caption(m_config));
}

void ProviderRow::setApiKey(const QString &key)
{
    // An unchanged key, or a row without a store, saves nothing. `m_config` is not touched here;
    // it picks up a stored key only through `reloadConfig`.
    if (!m_settings || key == m_config.apiKey)
        return;
    ProviderConfig updated = m_config;
    updated.apiKey = key;
    if (!m_settings->update(updated))
        emit apiKeyRefused();
}

int ProviderRow::baseMaximumLength() const
{
    // The limit is a `qsizetype` and can only grow. It is clamped to `int` for the QML property,
    // so a stored text longer than `INT_MAX` reports `INT_MAX`.
    return int(std::min<qsizetype>(m_baseLimit, std::numeric_limits<int>::max()));
}

int ProviderRow::apiKeyMaximumLength() const
{
    return int(std::min<qsizetype>(m_apiKeyLimit, std::numeric_limits<int>::max()));
}

// A limit that followed the text down would leave no room to type back
// what a Backspace took.
void ProviderRow::widenFieldLimits()
{
    // For example, with a limit of 32767 and a stored base of 40000 characters, the limit becomes
    // 40000. Deleting down to 39000 characters leaves it at 40000, so the deleted text can be
    // typed back.
    m_baseLimit = std::max(m_baseLimit, m_base.size());
    m_apiKeyLimit = std::max(m_apiKeyLimit, m_config.apiKey.size());
    emit fieldLimitsChanged();
}

void ProviderRow::setBase(const QString &base)
{
    if (base == m_base)
        return;
    // The old base is kept so that a refused save can restore it.
    const QString before = m_base;
    m_base = base;
    // A base the store has no room for is taken back: the field shows the
    // kept one again.
    if (m_loaded && !store(edited(m_base, m_mirrors.lines())))
        m_base = before;
    widenFieldLimits();
    emit baseChanged();
}

void ProviderRow::setMirrorsText(const QString &text)
{
    // The comparison uses the kept text, not the editor text, so writing the same mirrors again
    // does nothing.
    if (text == mirrorsText())
        return;
    const QString before = mirrorsText();
    m_mirrors.load(text);
    if (m_loaded && !store(edited(m_base, m_mirrors.lines())))
        m_mirrors.load(before);
    // The editor text was replaced as a whole, so the editor signal is sent as well as the
    // kept-text one.
    emit mirrorsEditorTextChanged();
    emit mirrorsTextChanged();
}

void ProviderRow::showMirrors(const QString &text)
{
    // A freshly loaded text carries no refusal, so the message from an earlier edit is cleared.
    m_mirrors.load(text);
    setMirrorsMessage({});
    emit mirrorsEditorTextChanged();
    emit mirrorsTextChanged();
}

bool ProviderRow::keepsEdit(const Entry &entry)
{
    // An edit that leaves the editor text as it is needs no judging and is kept.
    if (entry.text == m_mirrors.editorText())
        return true;
    // `edit` only computes the new lines; `m_mirrors` is not changed until `accept`. A refused
    // edit therefore leaves the kept lines as they were.
    MirrorLines::Edit edit = m_mirrors.edit(entry.text, entry.span);
    // The store's own refusal is told by the window's notice.
    const bool refused = edit.refusal != MirrorLines::Refusal::none
        || (m_loaded && !store(edited(m_base, edit.lines)));
    if (refused) {
        setMirrorsMessage(refusalText(edit.refusal, entry.pasted));
        return false;
    }
    // Only `mirrorsTextChanged` is sent here, not `mirrorsEditorTextChanged`, so the editor is
    // never handed back the text the user just typed.
    m_mirrors.accept(entry.text, std::move(edit.lines));
    setMirrorsMessage({});
    emit mirrorsTextChanged();
    return true;
}

bool ProviderRow::acceptsEntry(const Entry &entry)
{
    // This check before the entry goes in asks only `MirrorLines`. The store's room is judged
    // afterwards, in `keepsEdit`.
    const MirrorLines::Refusal refusal = m_mirrors.refusal(entry.text, entry.span);
    if (refusal == MirrorLines::Refusal::none)
        return true;
    setMirrorsMessage(refusalText(refusal, entry.pasted));
    return false;
}

QString ProviderRow::refusalText(MirrorLines::Refusal refusal, bool pasted)
{
    const QString prefix = pasted ? kPasteRefusedPrefix : QString();
    switch (refusal) {
    // `none` falls out of the switch and yields an empty message.
    case MirrorLines::Refusal::none: break;
    case MirrorLines::Refusal::heldLineEdited: return prefix + kHeldLineEditedMessage;
    case MirrorLines::Refusal::lineTooLong: return prefix + kLineTooLongMessage;
    case MirrorLines::Refusal::textTooLong: return prefix + kTooMuchTextMessage;
    }
    return {};
}

void ProviderRow::setMirrorsMessage(const QString &message)
{
    // Setting an identical message sends no signal.
    if (m_mirrorsMessage == message)
        return;
    m_mirrorsMessage = message;
    emit mirrorsMessageChanged();
}

std::optional<ProviderConfig> ProviderRow::edited(const QString &base, const QList<MirrorLines::Line> &lines) const
{
    // An empty base is allowed and is stored as empty. A non-empty base must pass `isValidAddress`
    // as typed, blanks included, even though the stored value is trimmed.
    if (!base.isEmpty() && !MirrorLines::isValidAddress(base))
        return std::nullopt;
    ProviderConfig updated = m_config;
    updated.baseURL = base.trimmed();
    updated.mirrors.clear();
    // Mirrors are rebuilt in line order from the valid addresses only. Invalid ones stay in the
    // editor and show through `invalidMirrorsText`, but are not stored.
    for (const MirrorLines::Line &line : lines) {
        for (const MirrorLines::Address &address : line.addresses) {
            if (address.valid)
                updated.mirrors.append(address.text);
        }
    }
    return updated;
}

bool ProviderRow::store(const std::optional<ProviderConfig> &config)
{
    // True means nothing was refused. No entry (an invalid base), no store, or an entry equal to
    // `m_config` all count as success without a write.
    if (!config || !m_settings || *config == m_config)
        return true;
    return m_settings->update(*config);
}

bool ProviderRow::baseValid() const
{
    return m_base.isEmpty() || MirrorLines::isValidAddress(m_base);
}

bool ProviderRow::showsPlainHttpWarning() const
{
    return baseValid() && m_base.toLower().startsWith(QLatin1String("http://"));
}

// Every address of the kept lines is listed, invalid ones included.
QStringList ProviderRow::mirrorLines() const
{
    QStringList lines;
    for (const MirrorLines::Line &line : m_mirrors.lines()) {
        for (const MirrorLines::Address &address : line.addresses)
            lines.append(address.text);
    }
    return lines;
}

QStringList ProviderRow::invalidMirrors() const
{
    QStringList invalid;
    for (const MirrorLines::Line &line : m_mirrors.lines()) {
        for (const MirrorLines::Address &address : line.addresses) {
            if (!address.valid)
                invalid.append(address.text);
        }
    }
    return invalid;
}

QString ProviderRow::invalidMirrorsText() const
{
    const QStringList invalid = invalidMirrors();
    if (invalid.isEmpty())
        return {};
    QStringList shown;
    for (const QString &line : invalid)
        shown.append(ShownText::cut(line));
    // Each invalid address is cut, then the joined text is cut again, so many short entries cannot
    // make the line too long either.
    return ShownText::cut(kIgnoredPrefix + shown.join(QStringLiteral(", ")));
}

QString ProviderRow::lastWorkingText() const
{
    if (m_id.isNull())
        return {};
    // The last working address is looked up by provider id alone. A null id shows nothing.
    const std::optional<QString> address = ProviderClient::lastWorking(m_id);
    if (!address)
        return {};
    const std::optional<QUrl> url = ProviderURL::validate(*address);
    // The host is shown when the address parses and has one; otherwise the raw address is shown,
    // in both cases without the key.
    const QString host = url && !url->host().isEmpty() ? url->host() : *address;
    return ShownText::cut(QStringLiteral("Last working: ") + withoutApiKey(host, m_config.apiKey));
}

void ProviderRow::appeared()
{
    // Only the first call fills the edit texts. Later calls would overwrite what the user typed
    // with the stored entry.
    if (m_loaded)
        return;
    m_loaded = true;
    // `m_base` is written directly rather than through `setBase`, and `showMirrors` stores
    // nothing, so loading never writes back to the store.
    m_base = m_config.baseURL;
    widenFieldLimits();
    emit baseChanged();
    showMirrors(m_config.mirrors.join(u'\n'));
    emit lastWorkingChanged();
}

void ProviderRow::toggleExpanded()
{
    m_expanded = !m_expanded;
    // The reason under the editor was for an edit made before: it goes
    // with the editor, and does not greet it when it opens again.
    setMirrorsMessage({});
    emit expandedChanged();
}

void ProviderRow::expand()
{
    if (!m_expanded)
        toggleExpanded();
}

void ProviderRow::setProviderEnabled(bool enabled)
{
    // Without a registry, the toggle does nothing.
    if (m_registry)
        m_registry->setEnabled(m_id, enabled);
}

void ProviderRow::remove()
{
    if (m_registry)
        m_registry->remove(m_id);
}

void ProviderRow::commit()
{
    // The result is ignored. A refused save leaves the stored entry as it was, and the edit texts
    // stay.
    store(edited(m_base, m_mirrors.lines()));
}

void ProviderRow::setTesting(bool testing)
{
    if (m_testing == testing)
        return;
    m_testing = testing;
    emit testingChanged();
}

void ProviderRow::test()
{
    runTest();
}

QCoro::Task<> ProviderRow::runTest()
{
    // A second test while one runs is dropped.
    if (m_testing)
        co_return;
    // The entry is read again from the store after the commit, because the commit may just have
    // changed it. `m_config` is the fallback when there is no store or no match; the last entry
    // with this id wins.
    commit();
    ProviderConfig entry = m_config;
    if (m_settings) {
        for (const ProviderConfig &config : m_settings->providers()) {
            if (config.id == m_id)
                entry = config;
        }
    }
    setTesting(true);
    m_results->setResults({});

    // `self` becomes null if the row is destroyed while the probes run. This is checked before the
    // row is touched again.
    QPointer<ProviderRow> self(this);
    const CancelToken cancel = makeCancelToken();
    // The token is kept so that `cancelTest` and the destructor can stop this run.
    m_testCancel = cancel;
    // A transport set through `setTransport` replaces the live one. The live one uses the request
    // timeout and this run's token.
    const ProviderTransport transport = m_transport ? m_transport : ProviderClient::liveTransport(
                                                                        ProviderClient::kRequestTimeout, cancel);
    const QString apiKey = entry.apiKey;
    // The key is captured by value, so results can have it taken out of their address and detail
    // even if the row has gone.
    const auto shown = [apiKey](MirrorHealth health) {
        health.url = withoutApiKey(health.url, apiKey);
        health.detail = withoutApiKey(health.detail, apiKey);
        return health;
    };
    QList<MirrorHealth> results;
    // A provider with many addresses shows its rows as they come.
    const auto progress = [self, cancel, shown, &results](const MirrorHealth &health) {
        results.append(shown(health));
        if (self && !cancel->isCancelled())
            self->m_results->setResults(results);
    };
    co_await ProviderHealthChecker::check(entry, transport, cancel, progress);
    // The row, or its provider, went while the probes ran: nothing to show.
    if (!self || m_ending)
        co_return;
    // The token is cleared only if it is still this run's own.
    if (m_testCancel == cancel)
        m_testCancel.reset();
    const QList<ProviderConfig> listed = m_settings ? m_settings->providers() : QList<ProviderConfig>{};
    const bool stillListed =
        std::any_of(listed.cbegin(), listed.cend(), [&](const ProviderConfig &c) { return c.id == m_id; });
    // If the provider was removed during the probes, its results are cleared rather than shown.
    if (!stillListed) {
        m_results->setResults({});
        setTesting(false);
        co_return;
    }
    // The full list is set once more, so a run cancelled part-way still shows the rows it
    // gathered.
    m_results->setResults(results);
    setTesting(false);
    emit lastWorkingChanged();
}

void ProviderRow::cancelTest()
{
    if (m_testCancel)
        m_testCancel->cancel();
}

} // namespace varmel
