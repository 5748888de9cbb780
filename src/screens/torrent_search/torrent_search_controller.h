#pragma once

#include "playback/playback_coordinator.h"
#include "providers/provider_registry.h"
#include "providers/search_aggregator.h"
#include "screens/torrent_search/provider_failure_list_model.h"
#include "screens/torrent_search/provider_status_list_model.h"
#include "screens/torrent_search/quality_variant_model.h"
#include "screens/torrent_search/source_filter_model.h"
#include "screens/torrent_search/torrent_results_model.h"
#include "storage/settings_store.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace varmel {

// The torrent search screen's own state (the two fields, the filters, the
// sort order and the selection, through its results model) and every action
// of the screen, its results table, play cells and row menus. One per shown
// screen: it starts afresh whenever the section is chosen again, while the
// results and statuses stay with the aggregator. What leaves the screen
// (an item to show, the inspector, a section, a link) goes out as a signal.
class TorrentSearchController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(varmel::SettingsStore *settings READ settings WRITE setSettings NOTIFY servicesChanged)
    Q_PROPERTY(varmel::ProviderRegistry *registry READ registry WRITE setRegistry NOTIFY servicesChanged)
    Q_PROPERTY(varmel::SearchAggregator *aggregator READ aggregator WRITE setAggregator NOTIFY servicesChanged)
    Q_PROPERTY(varmel::PlaybackCoordinator *playback READ playback WRITE setPlayback NOTIFY servicesChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString magnetText READ magnetText WRITE setMagnetText NOTIFY magnetTextChanged)
    Q_PROPERTY(bool canInspect READ canInspect NOTIFY magnetTextChanged)
    Q_PROPERTY(varmel::TorrentResultsModel *results READ results CONSTANT)
    Q_PROPERTY(varmel::SourceFilterModel *sources READ sources CONSTANT)
    Q_PROPERTY(varmel::QualityVariantListModel *variants READ variants CONSTANT)
    Q_PROPERTY(varmel::ProviderStatusListModel *statuses READ statuses CONSTANT)
    Q_PROPERTY(varmel::ProviderFailureListModel *failures READ failures CONSTANT)
    Q_PROPERTY(bool hasResults READ hasResults NOTIFY searchStateChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY searchStateChanged)
    Q_PROPERTY(bool providersEnabled READ providersEnabled NOTIFY providersEnabledChanged)

public:
    static inline const QString kSearchingMessage = QStringLiteral("Searching\u2026");
    static inline const QString kPromptMessage =
        QStringLiteral("Enter a search to query your enabled providers in parallel.");
    static inline const QString kNoResultsMessage = QStringLiteral("No results.");

    explicit TorrentSearchController(QObject *parent = nullptr);

    SettingsStore *settings() const { return m_settings; }
    void setSettings(SettingsStore *settings);
    ProviderRegistry *registry() const { return m_registry; }
    void setRegistry(ProviderRegistry *registry);
    SearchAggregator *aggregator() const { return m_aggregator; }
    void setAggregator(SearchAggregator *aggregator);
    PlaybackCoordinator *playback() const { return m_playback; }
    void setPlayback(PlaybackCoordinator *playback);

    QString query() const { return m_query; }
    void setQuery(const QString &query);
    QString magnetText() const { return m_magnetText; }
    void setMagnetText(const QString &text);
    // Blanks count: the field is passed on as typed.
    bool canInspect() const { return !m_magnetText.isEmpty(); }

    TorrentResultsModel *results() const { return m_results; }
    SourceFilterModel *sources() const { return m_sources; }
    QualityVariantListModel *variants() const { return m_variants; }
    ProviderStatusListModel *statuses() const { return m_statuses; }
    ProviderFailureListModel *failures() const { return m_failures; }

    bool hasResults() const;
    // What the results area says while there is no table.
    QString emptyMessage() const;
    bool providersEnabled() const { return m_providersEnabled; }

    // The query, as typed, to every enabled provider.
    Q_INVOKABLE void search();
    // The magnet field to the inspector; the field empties in every case.
    Q_INVOKABLE void openMagnet();
    // A .torrent file chosen in the open dialog to the inspector.
    Q_INVOKABLE void openTorrentFile(const QUrl &file);
    // Settings at the provider of the one failure that Settings can mend,
    // as openProviderSettings shows it; with several or none, from the top.
    Q_INVOKABLE void openSettings();
    // Settings at the provider of a row of `failures`, its editor open when
    // the failure lies in its address or key.
    Q_INVOKABLE void openProviderSettings(int failureRow);

    // A row's play button: a retry after a failure, else as playResult.
    Q_INVOKABLE void playRow(int row);
    // Double-click or Return on the selection: one selected row that is shown.
    Q_INVOKABLE void playSelection();
    // Fills `variants` for the row's quality menu; false when it has none.
    Q_INVOKABLE bool prepareVariants(int row);
    // An item of the quality menu last prepared.
    Q_INVOKABLE void playVariant(int index);

    // The row menu.
    Q_INVOKABLE void showDetails(int row);
    Q_INVOKABLE void inspectMagnet(int row);
    Q_INVOKABLE void openMagnetInApp(int row);
    Q_INVOKABLE void copyMagnetLink(int row);
    Q_INVOKABLE void inspectTorrentFile(int row);
    Q_INVOKABLE void openSourcePage(int row);
    Q_INVOKABLE void copyInfoHash(int row);

    // Streams a result, or opens the catalogue item of a catalogue-only one.
    void playResult(const TorrentResult &result);

signals:
    void servicesChanged();
    void queryChanged();
    void magnetTextChanged();
    void searchStateChanged();
    void providersEnabledChanged();

    // A catalogue item (a MediaItem) to show in the item sheet.
    void itemChosen(const QVariant &item);
    // A sidebar section to go to.
    void sectionChosen(int section);
    // Settings, at a provider's row (the identifier's text); with the
    // provider's editor open when asked.
    void providerSettingsChosen(const QString &providerId, bool openEditor);
    // A web page to open with the desktop.
    void linkOpened(const QUrl &link);
    // A magnet link, as typed, for the inspector.
    void magnetInspected(const QString &text);
    // A torrent file of an index for the inspector, to be fetched.
    void torrentInspected(const QUrl &link);
    // A local torrent file the user chose, for the inspector.
    void torrentFileOpened(const QUrl &file);
    // A magnet link for the desktop's BitTorrent client.
    void openedExternally(const QUrl &link);

private:
    const TorrentResult *rowResult(int row) const;
    void chooseItem(const TorrentResult &result);
    void followResults();
    void followStatuses();
    void followRowStates();
    void followProviders();

    QPointer<SettingsStore> m_settings;
    QPointer<ProviderRegistry> m_registry;
    QPointer<SearchAggregator> m_aggregator;
    QPointer<PlaybackCoordinator> m_playback;
    QString m_query;
    QString m_magnetText;
    TorrentResultsModel *m_results;
    SourceFilterModel *m_sources;
    QualityVariantListModel *m_variants;
    ProviderStatusListModel *m_statuses;
    ProviderFailureListModel *m_failures;
    bool m_providersEnabled = false;
};

} // namespace varmel
