#pragma once

#include "storage/private_files.h"
#include "storage/records.h"
#include "storage/settings_store.h"
#include "storage/user_defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <optional>

namespace varmel::test {

// The settings as the next start reads them: the file on disk through the
// reader's own gate (a regular file of at most kMaxStoredFileBytes that
// parses), not what this process's QSettings holds in memory.
struct SettingsOnDisk {
    bool readable = false;
    QJsonObject values;
    std::optional<QList<ProviderConfig>> providers;
};

inline SettingsOnDisk settingsOnDisk()
{
    SettingsOnDisk disk;
    const WholeFileRead read = readWholeFile(userDefaultsFilePath());
    if (read.status != WholeFileStatus::read)
        return disk;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(read.bytes, &error);
    disk.readable = error.error == QJsonParseError::NoError && document.isObject();
    disk.values = document.object();
    const QJsonValue providers = disk.values.value(SettingsStore::kProvidersKey);
    if (providers.isObject())
        disk.providers = decodeProviderList(
            QByteArray::fromBase64(providers.toObject().value(QStringLiteral("$bytes")).toString().toLatin1()));
    return disk;
}

// Files kept aside beside the settings file ("….bad-<time>").
inline QStringList settingsKeptAside()
{
    const QFileInfo file(userDefaultsFilePath());
    return file.dir().entryList({file.fileName() + QStringLiteral(".*bad-*")}, QDir::Files);
}

} // namespace varmel::test
