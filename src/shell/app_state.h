#pragma once

#include "engine/torrent_info.h"
#include "playback/stream_types.h"
#include "playback/video_player_manager.h"
#include "screens/inspector/torrent_inspection.h"
#include "screens/sidebar_section.h"
#include "shell/desktop_handoff.h"
#include "shell/list_models.h"
#include "storage/library_store.h"
#include "storage/records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace varmel {

class CacheManager;
class DownloadManager;
class FileDialogFolders;
class LibraryStore;
class PlaybackCoordinator;
class ProviderRegistry;
class SearchAggregator;
class SettingsStore;
class TorrentEngine;

// The application model: owns the long-lived objects of the program, holds
// the navigation, sheet and notice state the views observe,
// and offers the operations they call. One per process, on the GUI thread.
class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(int sectionIndex READ sectionIndex WRITE chooseSectionIndex NOTIFY sectionChanged)
    Q_PROPERTY(QString sectionTitle READ sectionTitle NOTIFY sectionChanged)
    // The provider whose row Settings shows (its identifier's text; empty
    // for none), and whether its editor opens.
    Q_PROPERTY(QString providerToShow READ providerToShow NOTIFY providerToShowChanged)
    Q_PROPERTY(bool providerEditorToOpen READ providerEditorToOpen NOTIFY providerToShowChanged)
    Q_PROPERTY(bool hasSelectedItem READ hasSelectedItem NOTIFY selectedItemChanged)
    Q_PROPERTY(QString selectedItemId READ selectedItemId NOTIFY selectedItemChanged)
    Q_PROPERTY(QString selectedItemTitle READ selectedItemTitle NOTIFY selectedItemChanged)
    Q_PROPERTY(QVariant selectedItem READ selectedItemValue NOTIFY selectedItemChanged)
    Q_PROPERTY(bool showPlayer READ showPlayer WRITE setShowPlayer NOTIFY showPlayerChanged)
    // Something is loaded in the player (the mini player shows).
    Q_PROPERTY(bool hasNowPlaying READ hasNowPlaying NOTIFY nowPlayingChanged)
    // The full-window player replaces the section's screen.
    Q_PROPERTY(bool playerScreenShown READ playerScreenShown NOTIFY nowPlayingChanged)
    Q_PROPERTY(bool hasZeroSeedPrompt READ hasZeroSeedPrompt NOTIFY zeroSeedPromptChanged)
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY noticeChanged)
    Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool hasInspector READ hasInspector NOTIFY inspectorChanged)
    Q_PROPERTY(QString inspectorName READ inspectorName NOTIFY inspectorChanged)
    // The torrent inspector's state and operations, shared by its sheet, the
    // screens that open it and links opened on the desktop.
    Q_PROPERTY(varmel::TorrentInspection *inspection READ inspection CONSTANT)

    Q_PROPERTY(varmel::SidebarModel *sidebarModel READ sidebarModel CONSTANT)

public:
    // Texts of the notices.

    // Creates the long-lived objects in the program's start-up order and
    // wires them. The argument keeps QML from making an object of its own.
    explicit AppState(QObject *parent);
    // Tests play without a window or sound.
    AppState(VideoPlayerManager::Output output, QObject *parent);
    ~AppState() override;

    // The one instance, for the QML singleton.
    static AppState *instance();
    static AppState *create(QQmlEngine *, QJSEngine *);

    SettingsStore *settings() const { return m_settings; }
    LibraryStore *library() const { return m_library; }
    CacheManager *cache() const { return m_cache; }
    DownloadManager *downloads() const { return m_downloads; }
    ProviderRegistry *registry() const { return m_registry; }
    SearchAggregator *aggregator() const { return m_aggregator; }
    PlaybackCoordinator *playback() const { return m_playback; }
    TorrentEngine *engine() const { return m_engine; }
    // Where the file dialogs open, kept while their screens come and go.
    FileDialogFolders *dialogFolders() const { return m_dialogFolders; }

    // Navigation and presentations.
    SidebarSection section() const { return m_section; }
    void setSection(SidebarSection section);
    // The sidebar's writer: none means Home; always leaves the full-window player.
    void chooseSection(std::optional<SidebarSection> section);
    int sectionIndex() const { return int(m_section); }
    void chooseSectionIndex(int index);
    QString sectionTitle() const { return rawValue(m_section); }
    // Settings at a provider's row, its editor open when asked: the way from
    // a failed search to where the failure is mended. It holds until the
    // next choice of a section. A text that is no identifier shows Settings alone.
    Q_INVOKABLE void showProviderSettings(const QString &providerId, bool openEditor);
    QString providerToShow() const { return m_providerToShow ? uuidText(m_providerToShow->id) : QString(); }
    bool providerEditorToOpen() const { return m_providerToShow && m_providerToShow->openEditor; }

    const std::optional<MediaItem> &selectedItem() const { return m_selectedItem; }
    void setSelectedItem(const std::optional<MediaItem> &item);
    bool hasSelectedItem() const { return m_selectedItem.has_value(); }
    QString selectedItemId() const { return m_selectedItem ? m_selectedItem->id : QString(); }
    QString selectedItemTitle() const;
    // The selected item for the item sheet's controller (a MediaItem).
    QVariant selectedItemValue() const;
    Q_INVOKABLE void clearSelectedItem() { setSelectedItem(std::nullopt); }
    // A screen's chosen catalogue item (a MediaItem) opens the item sheet.
    Q_INVOKABLE void chooseItem(const QVariant &item);

    bool showPlayer() const { return m_showPlayer; }
    void setShowPlayer(bool show);
    bool hasNowPlaying() const;
    bool playerScreenShown() const { return m_showPlayer && hasNowPlaying(); }
    bool hasZeroSeedPrompt() const;
    // The zero-seeder alert: "Try anyway" streams the prompt's result as it
    // is; any answer clears the prompt. Nothing when no prompt is held.
    Q_INVOKABLE void answerZeroSeedPrompt(bool tryAnyway);

    const std::optional<QString> &notice() const { return m_notice; }
    void setNotice(const std::optional<QString> &notice);
    bool hasNotice() const { return m_notice.has_value(); }
    // The notice as shown, cut: it may quote a file, an index or a peer.
    QString noticeText() const;
    Q_INVOKABLE void dismissNotice() { setNotice(std::nullopt); }
    // A screen's one-sentence failure, for the notice alert.
    Q_INVOKABLE void raiseNotice(const QString &text) { setNotice(text); }

    TorrentInspection *inspection() const { return m_inspection; }
    const std::optional<TorrentInfo> &inspector() const { return m_inspection->current(); }
    bool hasInspector() const { return m_inspection->active(); }
    QString inspectorName() const { return m_inspection->name(); }
    Q_INVOKABLE void closeInspector() { m_inspection->close(); }

    // Handles links and files given on the command line or forwarded by a
    // second start: magnet links go to the inspector, local .torrent files
    // are read and shown, everything else is ignored.
    void openArguments(const QStringList &arguments);
    // One opened link or file; the raw text, since the magnet test is
    // case-sensitive and QUrl lower-cases schemes.
    void openArgument(const QString &argument);


    // The Playback menu's commands. With nothing loaded they change nothing.
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void skipBack();
    Q_INVOKABLE void skipForward();
    Q_INVOKABLE void volumeUp();
    Q_INVOKABLE void volumeDown();
    Q_INVOKABLE void toggleMute();
    // Saves the position, ends any stream, stops the player, clears the
    // subtitles and what is playing, and leaves the full-window player.
    Q_INVOKABLE void stopPlayback();

    // For quitting: stores what is playing, ends the stream, stops the player
    // and every torrent session and joins their threads.
    void shutdown();

    // Magnet links, torrent files and web pages for other programs.
    DesktopHandoff *handoff() const { return m_handoff; }

    SidebarModel *sidebarModel() const { return m_sidebarModel; }


signals:
    void sectionChanged();
    void providerToShowChanged();
    void selectedItemChanged();
    void showPlayerChanged();
    void nowPlayingChanged();
    void zeroSeedPromptChanged();
    void noticeChanged();
    void inspectorChanged();

private:
    // Stores and announces a changed value; an equal one changes nothing.
    template <typename T>
    void assign(T &field, const T &value, void (AppState::*changed)())
    {
        if (field == value)
            return;
        field = value;
        emit(this->*changed)();
    }


    SettingsStore *m_settings = nullptr;
    LibraryStore *m_library = nullptr;
    SearchAggregator *m_aggregator = nullptr;
    CacheManager *m_cache = nullptr;
    DownloadManager *m_downloads = nullptr;
    ProviderRegistry *m_registry = nullptr;
    PlaybackCoordinator *m_playback = nullptr;
    TorrentEngine *m_engine = nullptr;
    TorrentInspection *m_inspection = nullptr;
    DesktopHandoff *m_handoff = nullptr;
    FileDialogFolders *m_dialogFolders = nullptr;

    SidebarSection m_section = SidebarSection::home;
    struct ProviderToShow {
        QUuid id;
        bool openEditor = false;
        friend bool operator==(const ProviderToShow &, const ProviderToShow &) = default;
    };
    std::optional<ProviderToShow> m_providerToShow;
    std::optional<MediaItem> m_selectedItem;
    bool m_showPlayer = false;
    std::optional<QString> m_notice;


    SidebarModel *m_sidebarModel;
};

} // namespace varmel
