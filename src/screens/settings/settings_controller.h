#pragma once

#include "screens/settings/provider_list_model.h"
#include "storage/cache_manager.h"
#include "storage/library_store.h"
#include "storage/settings_store.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace varmel {

// The Settings screen: the provider list, the storage folders and limits
// with the cache figures and clean-up buttons, the torrent options and the
// note on the catalogue. Controls write the settings themselves, and only
// from the user's own changes; this object formats and runs the buttons.
class SettingsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(varmel::SettingsStore *settings READ settings WRITE setSettings NOTIFY settingsChanged)
    Q_PROPERTY(varmel::CacheManager *cache READ cache WRITE setCache NOTIFY cacheChanged)
    Q_PROPERTY(varmel::LibraryStore *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(varmel::ProviderConfigListModel *providersModel READ providersModel CONSTANT)
    // The folders as shown, cut; choosing starts at the stored paths.
    Q_PROPERTY(QString cachePathText READ cachePathText NOTIFY settingsChanged)
    Q_PROPERTY(QString downloadsPathText READ downloadsPathText NOTIFY settingsChanged)
    Q_PROPERTY(QString cacheLimitText READ cacheLimitText NOTIFY settingsChanged)
    Q_PROPERTY(QString autoCleanText READ autoCleanText NOTIFY settingsChanged)
    Q_PROPERTY(QString uploadLimitText READ uploadLimitText NOTIFY settingsChanged)
    Q_PROPERTY(int qualityIndex READ qualityIndex NOTIFY settingsChanged)
    Q_PROPERTY(QString cacheUsageText READ cacheUsageText NOTIFY cacheFiguresChanged)
    Q_PROPERTY(QStringList qualities READ qualities CONSTANT)
    Q_PROPERTY(QString aboutText READ aboutText CONSTANT)
    Q_PROPERTY(int cacheLimitMinimum READ cacheLimitMinimum CONSTANT)
    Q_PROPERTY(int cacheLimitMaximum READ cacheLimitMaximum CONSTANT)
    Q_PROPERTY(int cacheLimitStep READ cacheLimitStep CONSTANT)
    Q_PROPERTY(int autoCleanMaximum READ autoCleanMaximum CONSTANT)
    Q_PROPERTY(int uploadLimitMaximum READ uploadLimitMaximum CONSTANT)
    Q_PROPERTY(int uploadLimitStep READ uploadLimitStep CONSTANT)
    Q_PROPERTY(bool desktopFolderChooser READ desktopFolderChooser CONSTANT)

public:
    static constexpr int kCacheLimitMinimum = 128;
    static constexpr int kCacheLimitMaximum = 51'200;
    static constexpr int kCacheLimitStep = 128;
    static constexpr int kAutoCleanMaximum = 90;
    static constexpr int kUploadLimitMaximum = 20'000;
    static constexpr int kUploadLimitStep = 50;

    explicit SettingsController(QObject *parent = nullptr);
    SettingsController(SettingsStore *settings, CacheManager *cache, LibraryStore *library, QObject *parent = nullptr);

    SettingsStore *settings() const { return m_settings; }
    void setSettings(SettingsStore *settings);
    CacheManager *cache() const { return m_cache; }
    void setCache(CacheManager *cache);
    LibraryStore *library() const { return m_library; }
    void setLibrary(LibraryStore *library);
    ProviderConfigListModel *providersModel() const { return m_providersModel; }
    // The steppers' bounds.
    static int cacheLimitMinimum() { return kCacheLimitMinimum; }
    static int cacheLimitMaximum() { return kCacheLimitMaximum; }
    static int cacheLimitStep() { return kCacheLimitStep; }
    static int autoCleanMaximum() { return kAutoCleanMaximum; }
    static int uploadLimitMaximum() { return kUploadLimitMaximum; }
    static int uploadLimitStep() { return kUploadLimitStep; }

    // Whether "Choose…" shows the desktop's chooser (else the window's own).
    static bool desktopFolderChooser();
    // A folder path as the URL a chooser starts at.
    Q_INVOKABLE static QUrl folderUrl(const QString &path) { return QUrl::fromLocalFile(path); }

    // Plain decimal numbers, never grouped: "Cache limit: 51200 MB".
    static QString cacheLimitText(qint64 megabytes);
    static QString autoCleanText(qint64 days);
    static QString uploadLimitText(qint64 kilobytesPerSecond);
    QString cachePathText() const;
    QString downloadsPathText() const;
    QString cacheLimitText() const;
    QString autoCleanText() const;
    QString uploadLimitText() const;
    int qualityIndex() const;
    QString cacheUsageText() const;
    static QStringList qualities();
    static QString aboutText();

    // The row of `providersModel` that shows a provider (its identifier's
    // text), or -1 when none does.
    Q_INVOKABLE int providerIndex(const QString &providerId) const;

    // The screen came into view: measure the cache again.
    Q_INVOKABLE void appeared();
    // A folder picked in the chooser. The cache folder's URL cache (and the
    // window's image caches with it) move there before it is measured.
    Q_INVOKABLE void chooseCacheFolder(const QUrl &folder);
    Q_INVOKABLE void chooseDownloadsFolder(const QUrl &folder);
    Q_INVOKABLE void choosePreferredQuality(int index);
    Q_INVOKABLE void cleanNow();
    Q_INVOKABLE void clearCache();
    Q_INVOKABLE void clearWatchHistory();

signals:
    void settingsChanged();
    void cacheChanged();
    void libraryChanged();
    void cacheFiguresChanged();
    // A failure the user must know about, for the window's notice.
    void noticeRaised(const QString &text);

private:
    void syncProviders();

    QPointer<SettingsStore> m_settings;
    QPointer<CacheManager> m_cache;
    QPointer<LibraryStore> m_library;
    ProviderConfigListModel *m_providersModel;
};

} // namespace varmel
