/*
 * Drives the torrent search screen from four services held in QPointers (settings, registry,
 * aggregator, playback). Each setter drops every connection from the old service, connects the new
 * one's change signals, and pulls its current state at once, so the child models are right without
 * waiting for a signal. Results from the aggregator go to the results model through followResults,
 * and provider statuses go to both the status and failure models. Playback row states go to the
 * results model. Row actions turn a display row into its result through rowResult, then either
 * call the playback coordinator or emit a signal for the shell to act on.
 */
#include "screens/torrent_search/torrent_search_controller.h"

#include "playback/playback_coordinator.h"
#include "playback/quality_picker.h"
#include "providers/provider_registry.h"
#include "providers/search_aggregator.h"
#include "screens/clipboard_text.h"
#include "screens/torrent_search/result_texts.h"
#include "screens/sidebar_section.h"

#include <algorithm>

namespace varmel {

// m_sources is built from m_results, which works because m_results is declared first in the class
// and so is initialized first. All five models have the controller as their parent, so Qt deletes
// them with it.
TorrentSearchController::TorrentSearchController(QObject *parent)
    : QObject(parent)
    , m_results(new TorrentResultsModel(this))
    , m_sources(new SourceFilterModel(m_results, this))
    , m_variants(new QualityVariantListModel(this))
    , m_statuses(new ProviderStatusListModel(this))
    , m_failures(new ProviderFailureListModel(this))
{
}

void TorrentSearchController::setSettings(SettingsStore *settings)
{
    // Setting the same service again returns early, so its signals are never connected twice.
    if (m_settings == settings)
        return;
    // Removes every connection from the old service to this controller, so a replaced service can
    // no longer call followProviders.
    if (m_settings)
        disconnect(m_settings, nullptr, this, nullptr);
    m_settings = settings;
    if (m_settings)
        connect(m_settings, &SettingsStore::providersChanged, this, &TorrentSearchController::followProviders);
    // Recomputed now, because the new service may change whether any provider is enabled.
    followProviders();
    emit servicesChanged();
}

void TorrentSearchController::setRegistry(ProviderRegistry *registry)
{
    if (m_registry == registry)
        return;
    if (m_registry)
        disconnect(m_registry, nullptr, this, nullptr);
    m_registry = registry;
    if (m_registry)
        connect(m_registry, &ProviderRegistry::changed, this, &TorrentSearchController::followProviders);
    followProviders();
    emit servicesChanged();
}

void TorrentSearchController::setAggregator(SearchAggregator *aggregator)
{
    if (m_aggregator == aggregator)
        return;
    if (m_aggregator)
        disconnect(m_aggregator, nullptr, this, nullptr);
    m_aggregator = aggregator;
    if (m_aggregator) {
        // The aggregator drops the answers of a superseded search, so the
        // table only ever shows the newest search's results.
        connect(m_aggregator, &SearchAggregator::resultsChanged, this, &TorrentSearchController::followResults);
        connect(m_aggregator, &SearchAggregator::statusesChanged, this, &TorrentSearchController::followStatuses);
        connect(m_aggregator, &SearchAggregator::isSearchingChanged, this,
                &TorrentSearchController::searchStateChanged);
        connect(m_aggregator, &SearchAggregator::lastQueryChanged, this,
                &TorrentSearchController::searchStateChanged);
    }
    // Pulls the new aggregator's state now; with a null aggregator, both calls empty their models.
    followResults();
    followStatuses();
    emit searchStateChanged();
    emit servicesChanged();
}

void TorrentSearchController::setPlayback(PlaybackCoordinator *playback)
{
    if (m_playback == playback)
        return;
    if (m_playback)
        disconnect(m_playback, nullptr, this, nullptr);
    m_playback = playback;
    if (m_playback)
        connect(m_playback, &PlaybackCoordinator::rowStatesChanged, this, &TorrentSearchController::followRowStates);
    followRowStates();
    emit servicesChanged();
}

void TorrentSearchController::setQuery(const QString &query)
{
    if (m_query == query)
        return;
    m_query = query;
    emit queryChanged();
}

void TorrentSearchController::setMagnetText(const QString &text)
{
    if (m_magnetText == text)
        return;
    m_magnetText = text;
    emit magnetTextChanged();
}

bool TorrentSearchController::hasResults() const
{
    return m_results->totalCount() > 0;
}

QString TorrentSearchController::emptyMessage() const
{
    // Searching takes precedence over everything else. Without an aggregator, or before any query,
    // the prompt shows. Otherwise a finished search with zero results says "No results."
    if (m_aggregator && m_aggregator->isSearching())
        return kSearchingMessage;
    if (!m_aggregator || m_aggregator->lastQuery().isEmpty())
        return kPromptMessage;
    return kNoResultsMessage;
}

void TorrentSearchController::search()
{
    // Without both services, the request is dropped without notice.
    if (m_aggregator && m_registry)
        m_aggregator->search(m_query, m_registry->enabledProviders());
}

void TorrentSearchController::openMagnet()
{
    // The text is copied first because setMagnetText replaces the member. The field is already
    // empty when the signal's handlers run.
    const QString text = m_magnetText;
    setMagnetText(QString());
    emit magnetInspected(text);
}

void TorrentSearchController::openTorrentFile(const QUrl &file)
{
    // Remote URLs are ignored; only files on disk reach the inspector.
    if (file.isLocalFile())
        emit torrentFileOpened(file);
}

void TorrentSearchController::openSettings()
{
    const QList<ProviderStatus> &failures = m_failures->rows();
    const auto mendable = [](const ProviderStatus &failure) { return failure.offersSettings(); };
    // Example: for failures [A without settings, B with settings], the count is 1 and find_if
    // gives index 1, so openProviderSettings(1) runs. With two or none, the general Settings
    // section opens.
    if (std::count_if(failures.cbegin(), failures.cend(), mendable) == 1) {
        openProviderSettings(int(std::find_if(failures.cbegin(), failures.cend(), mendable) - failures.cbegin()));
        return;
    }
    emit sectionChosen(int(SidebarSection::settings));
}

void TorrentSearchController::openProviderSettings(int failureRow)
{
    const QList<ProviderStatus> &failures = m_failures->rows();
    // The index comes from QML, so it is range-checked, and rows whose failure Settings cannot
    // mend are ignored.
    if (failureRow < 0 || failureRow >= failures.size() || !failures[failureRow].offersSettings())
        return;
    const ProviderStatus &failure = failures[failureRow];
    // The editor opens only when the failure lies in the provider's address or API key.
    emit providerSettingsChosen(uuidText(failure.id),
                                failure.mend == SettingsMend::address || failure.mend == SettingsMend::apiKey);
}

void TorrentSearchController::playRow(int row)
{
    const TorrentResult *result = rowResult(row);
    if (!result || !ResultTexts::isPlayable(*result))
        return;
    // The state is looked up by row key, so it follows the result across re-sorting and filtering.
    const RowState state = m_results->rowState(*result);
    // A second click while a stream is starting does nothing, so no second start is issued.
    if (state.starting())
        return;
    if (state.failed()) {
        // A retry streams without asking about zero seeders again.
        if (m_playback)
            m_playback->playFromSearchResult({.result = *result, .ignoreZeroSeeders = true});
        return;
    }
    playResult(*result);
}

void TorrentSearchController::playSelection()
{
    // activationRow is -1 when no selected row is shown, and rowResult turns that into null.
    if (const TorrentResult *result = rowResult(m_results->activationRow()))
        playResult(*result);
}

void TorrentSearchController::playResult(const TorrentResult &result)
{
    // A catalogue-only result has nothing to stream, so its catalogue item opens instead.
    if (ResultTexts::isCatalogueOnly(result)) {
        chooseItem(result);
        return;
    }
    if (m_playback)
        m_playback->playFromSearchResult(result);
}

bool TorrentSearchController::prepareVariants(int row)
{
    const TorrentResult *result = rowResult(row);
    if (!result || !m_aggregator)
        return false;
    // Variants are sought in the aggregator's whole list, not only in the rows the filters let
    // through.
    const QList<TorrentResult> variants = QualityPicker::variants(*result, m_aggregator->results());
    // A list of one is not offered; the model is cleared so a menu prepared for an earlier row is
    // not shown again.
    m_variants->setVariants(variants.size() > 1 ? variants : QList<TorrentResult>{});
    return variants.size() > 1;
}

void TorrentSearchController::playVariant(int index)
{
    const QList<TorrentResult> &variants = m_variants->variants();
    if (index < 0 || index >= variants.size())
        return;
    // The chosen variant's own quality is passed along with it.
    const TorrentResult variant = variants[index];
    if (m_playback)
        m_playback->playFromSearchResult({.result = variant, .quality = variant.quality()});
}

void TorrentSearchController::showDetails(int row)
{
    const TorrentResult *result = rowResult(row);
    if (result && result->archiveID)
        chooseItem(*result);
}

void TorrentSearchController::inspectMagnet(int row)
{
    const TorrentResult *result = rowResult(row);
    if (result && result->magnet)
        emit magnetInspected(result->magnet->toString(QUrl::FullyEncoded));
}

void TorrentSearchController::openMagnetInApp(int row)
{
    const TorrentResult *result = rowResult(row);
    if (result && result->magnet)
        emit openedExternally(*result->magnet);
}

void TorrentSearchController::copyMagnetLink(int row)
{
    const TorrentResult *result = rowResult(row);
    if (result && result->magnet)
        copyPlainText(result->magnet->toString(QUrl::FullyEncoded));
}

void TorrentSearchController::inspectTorrentFile(int row)
{
    const TorrentResult *result = rowResult(row);
    if (result && result->torrentURL)
        emit torrentInspected(*result->torrentURL);
}

void TorrentSearchController::openSourcePage(int row)
{
    const TorrentResult *result = rowResult(row);
    if (result && result->pageURL)
        emit linkOpened(*result->pageURL);
}

void TorrentSearchController::copyInfoHash(int row)
{
    const TorrentResult *result = rowResult(row);
    if (result && result->infoHash)
        copyPlainText(*result->infoHash);
}

void TorrentSearchController::chooseItem(const TorrentResult &result)
{
    emit itemChosen(QVariant::fromValue(ResultTexts::catalogueItem(result)));
}

const TorrentResult *TorrentSearchController::rowResult(int row) const
{
    // The row is a display row of the filtered, sorted table, so it is checked against shown rows,
    // not all results.
    if (row < 0 || row >= m_results->rowCount())
        return nullptr;
    return &m_results->resultAt(row);
}

void TorrentSearchController::followResults()
{
    // Read before the update, so searchStateChanged fires only when results appear or vanish:
    // going from 0 to 12 results emits, going from 12 to 15 does not.
    const bool had = hasResults();
    m_results->setResults(m_aggregator ? m_aggregator->results() : QList<TorrentResult>{});
    if (had != hasResults())
        emit searchStateChanged();
}

void TorrentSearchController::followStatuses()
{
    // With no aggregator, both models receive an empty list and clear.
    const QList<ProviderStatus> statuses = m_aggregator ? m_aggregator->statuses() : QList<ProviderStatus>{};
    m_statuses->setStatuses(statuses);
    m_failures->setStatuses(statuses);
}

void TorrentSearchController::followRowStates()
{
    // Without a playback coordinator, every row falls back to its default state.
    m_results->setRowStates(m_playback ? m_playback->rowStates() : QHash<QString, RowState>{});
}

void TorrentSearchController::followProviders()
{
    const bool enabled = m_registry && !m_registry->enabledProviders().isEmpty();
    // The signal fires only when the answer flips, even though several sources call this method.
    if (enabled == m_providersEnabled)
        return;
    m_providersEnabled = enabled;
    emit providersEnabledChanged();
}

} // namespace varmel
