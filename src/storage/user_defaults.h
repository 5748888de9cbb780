#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace varmel {

// The program's user defaults: a JSON file "VarmelApp.json" in the user's
// config folder, read and written through QSettings with a registered
// format that keeps each value's type (Linux's INI files turn everything
// into text). Stored types: bool, qlonglong (whole JSON numbers), double,
// QString, QByteArray, QDateTime, QVariantList, QVariantMap.
//
// Every QSettings made here, on any thread, shares the same data in this
// process, so a value written through one is readable at once through
// another (the engine reads "uploadLimitKBps" on its own).
std::unique_ptr<QSettings> userDefaults();

// Convenience for one key: an invalid QVariant when the key is missing.
QVariant userDefault(const QString &key);
// Writes one key and syncs the file at once, so a crash does not lose it.
// Every write goes through these two: before it, a file that cannot be read
// is kept aside ("VarmelApp.json.bad-<time>") instead of being replaced, and
// the file is made readable by its owner only. A value that would make the
// file larger than its reader takes (kMaxStoredFileBytes) is refused: false,
// and nothing changes, on disk or for any reader.
bool setUserDefault(const QString &key, const QVariant &value);
void removeUserDefault(const QString &key);

// Path of the JSON file behind the user defaults.
QString userDefaultsFilePath();

// Strict conversions of a stored value, as the readers of the settings
// need them: a whole number converts to an integer (true/false count as
// 1/0); text, fractions and anything else do not. A number 0 or 1 or a
// Boolean converts to a Boolean. Text reads take text, or the decimal form
// of a number.
std::optional<qint64> strictInteger(const QVariant &value);
std::optional<bool> strictBool(const QVariant &value);
std::optional<QString> strictText(const QVariant &value);
std::optional<QByteArray> strictData(const QVariant &value);

} // namespace varmel
