/*
 * Drives the search screen through one AppState, from which it takes the aggregator, registry,
 * settings and playback coordinator each time it needs them. setAppState moves every signal
 * connection from the old state's services to the new one's, then pulls results, row states and
 * provider availability at once. Actions that leave the screen (showing an item, inspecting a
 * magnet or torrent file, opening a link or the Settings section) call AppState directly. Without
 * an AppState these actions do nothing; only copying a magnet link or info hash still works.
 */
#include "screens/torrent_search_controller.h"

#include "playback/playback_coordinator.h"
#include "playback/quality_picker.h"
#include "providers/provider_registry.h"
#include "providers/search_aggregator.h"
#include "screens/clipboard_text.h"
#include "screens/result_texts.h"
#include "shell/app_state.h"
#include "storage/settings_store.h"

namespace varmel {

// m_sources wraps m_results, which is declared earlier in the class and so already built. All
// models are children of the controller.
TorrentSearchController::TorrentSearchController(QObject *parent)
    : QObject(parent)
    , m_results(new TorrentResultsModel(this))
    , m_sources(new SourceFilterModel(m_results, this))
    , m_variants(new QualityVariantListModel(this))
{
}

void TorrentSearchController::setAppState(AppState *app)
{
    // Setting the same state again returns early, so no connection is made twice.
    if (m_app == app)
        return;
    // Disconnection happens before m_app changes, because coordinator() reads m_app; done
    // afterwards, it would find the new state's playback and leave the old one connected.
    if (m_app) {
        disconnect(m_app->aggregator(), nullptr, this, nullptr);
        disconnect(m_app->registry(), nullptr, this, nullptr);
        disconnect(m_app->settings(), nullptr, this, nullptr);
        if (PlaybackCoordinator *playback = coordinator())
            disconnect(playback, nullptr, this, nullptr);
    }
    m_app = app;
    if (m_app) {
        SearchAggregator *aggregator = m_app->aggregator();
        // The aggregator drops the answers of a superseded search, so the
        // table only ever shows the newest search's results.
        connect(aggregator, &SearchAggregator::resultsChanged, this, &TorrentSearchController::followResults);
        connect(aggregator, &SearchAggregator::isSearchingChanged, this,
                &TorrentSearchController::searchStateChanged);
        connect(aggregator, &SearchAggregator::lastQueryChanged, this,
                &TorrentSearchController::searchStateChanged);
        connect(m_app->registry(), &ProviderRegistry::changed, this, &TorrentSearchController::followProviders);
        connect(m_app->settings(), &SettingsStore::providersChanged, this,
                &TorrentSearchController::followProviders);
        // coordinator() now answers from the new state.
        if (PlaybackCoordinator *playback = coordinator())
            connect(playback, &PlaybackCoordinator::rowStatesChanged, this,
                    &TorrentSearchController::followRowStates);
    }
    // Pulls the current state now; with a null AppState, the results, row states and provider flag
    // all clear.
    followResults();
    followRowStates();
    followProviders();
    emit appStateChanged();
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
    // Treated as having no aggregator when there is no AppState, so the prompt shows.
    const SearchAggregator *aggregator = m_app ? m_app->aggregator() : nullptr;
    if (aggregator && aggregator->isSearching())
        return kSearchingMessage;
    if (!aggregator || aggregator->lastQuery().isEmpty())
        return kPromptMessage;
    return kNoResultsMessage;
}

void TorrentSearchController::search()
{
    if (m_app)
        m_app->aggregator()->search(m_query, m_app->registry()->enabledProviders());
}

void TorrentSearchController::openMagnet()
{
    // The inspector receives the text as typed; the field is cleared even without an AppState.
    if (m_app)
        m_app->inspectMagnet(m_magnetText);
    setMagnetText(QString());
}

void TorrentSearchController::openTorrentFile(const QUrl &file)
{
    // The URL is turned into a local path for AppState.
    if (m_app && file.isLocalFile())
        m_app->inspectTorrentFile(file.toLocalFile());
}

void TorrentSearchController::openSettings()
{
    // Always opens the Settings section as a whole.
    if (m_app)
        m_app->setSection(SidebarSection::settings);
}

void TorrentSearchController::playRow(int row)
{
    const TorrentResult *result = rowResult(row);
    if (!result || !ResultTexts::isPlayable(*result))
        return;
    const RowState state = m_results->rowState(*result);
    if (state.starting())
        return;
    if (state.failed()) {
        // A retry streams without asking about zero seeders again.
        if (PlaybackCoordinator *playback = coordinator())
            playback->playFromSearchResult({.result = *result, .ignoreZeroSeeders = true});
        return;
    }
    playResult(*result);
}

void TorrentSearchController::playSelection()
{
    if (const TorrentResult *result = rowResult(m_results->activationRow()))
        playResult(*result);
}

void TorrentSearchController::playResult(const TorrentResult &result)
{
    // Nothing plays and no item opens without an AppState.
    if (!m_app)
        return;
    if (ResultTexts::isCatalogueOnly(result)) {
        // A catalogue-only result has nothing to stream, so its catalogue item becomes the
        // selected item.
        m_app->setSelectedItem(ResultTexts::catalogueItem(result));
        return;
    }
    if (PlaybackCoordinator *playback = coordinator())
        playback->playFromSearchResult(result);
}

bool TorrentSearchController::prepareVariants(int row)
{
    const TorrentResult *result = rowResult(row);
    if (!result || !m_app)
        return false;
    // Variants come from the aggregator's full result list; a list of one is not offered as a
    // menu.
    const QList<TorrentResult> variants = QualityPicker::variants(*result, m_app->aggregator()->results());
    m_variants->setVariants(variants.size() > 1 ? variants : QList<TorrentResult>{});
    return variants.size() > 1;
}

void TorrentSearchController::playVariant(int index)
{
    const QList<TorrentResult> &variants = m_variants->variants();
    if (index < 0 || index >= variants.size())
        return;
    // The variant is copied out of the model's list before playback is asked to stream it at its
    // own quality.
    const TorrentResult variant = variants[index];
    if (PlaybackCoordinator *playback = coordinator())
        playback->playFromSearchResult({.result = variant, .quality = variant.quality()});
}

void TorrentSearchController::showDetails(int row)
{
    const TorrentResult *result = rowResult(row);
    if (m_app && result && result->archiveID)
        m_app->setSelectedItem(ResultTexts::catalogueItem(*result));
}

void TorrentSearchController::inspectMagnet(int row)
{
    const TorrentResult *result = rowResult(row);
    if (m_app && result && result->magnet)
        m_app->inspectMagnet(result->magnet->toString(QUrl::FullyEncoded));
}

void TorrentSearchController::openMagnetInApp(int row)
{
    const TorrentResult *result = rowResult(row);
    if (m_app && result && result->magnet)
        m_app->openExternallyUrl(*result->magnet);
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
    if (m_app && result && result->torrentURL)
        m_app->requestInspectTorrentURL(*result->torrentURL);
}

void TorrentSearchController::openSourcePage(int row)
{
    const TorrentResult *result = rowResult(row);
    if (m_app && result && result->pageURL)
        m_app->openLink(*result->pageURL);
}

void TorrentSearchController::copyInfoHash(int row)
{
    const TorrentResult *result = rowResult(row);
    if (result && result->infoHash)
        copyPlainText(*result->infoHash);
}

// Null without an AppState, so every caller checks the result before using it.
PlaybackCoordinator *TorrentSearchController::coordinator() const
{
    return m_app ? m_app->playback() : nullptr;
}

const TorrentResult *TorrentSearchController::rowResult(int row) const
{
    // Rows are display rows of the filtered table; -1 or any index past the shown rows gives null.
    if (row < 0 || row >= m_results->rowCount())
        return nullptr;
    return &m_results->resultAt(row);
}

void TorrentSearchController::followResults()
{
    // Read before the update, so the signal fires only when the table goes from empty to filled or
    // back.
    const bool had = hasResults();
    m_results->setResults(m_app ? m_app->aggregator()->results() : QList<TorrentResult>{});
    if (had != hasResults())
        emit searchStateChanged();
}

void TorrentSearchController::followRowStates()
{
    const PlaybackCoordinator *playback = coordinator();
    m_results->setRowStates(playback ? playback->rowStates() : QHash<QString, RowState>{});
}

void TorrentSearchController::followProviders()
{
    // Flips only when the registry's enabled list goes between empty and non-empty.
    const bool enabled = m_app && !m_app->registry()->enabledProviders().isEmpty();
    if (enabled == m_providersEnabled)
        return;
    m_providersEnabled = enabled;
    emit providersEnabledChanged();
}

} // namespace varmel
