#include "storage/user_defaults.h"

#include "storage/damaged_file.h"
#include "storage/private_files.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace varmel {

namespace {

const QString kOrganisation = QStringLiteral("VarmelApp");
const QString kApplication = QStringLiteral("VarmelApp");

// JSON has no bytes and no dates: such values are stored as a one-key
// object whose key names the type.
const QString kBytesTag = QStringLiteral("$bytes");
const QString kDateTag = QStringLiteral("$date");

// 2^63 as a double: the first whole value that no longer fits in qint64.
constexpr double kInt64Limit = 9223372036854775808.0;

bool isSignedInteger(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return true;
    default:
        return false;
    }
}

bool isUnsignedInteger(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isFloatingPoint(const QVariant &value)
{
    const int id = value.metaType().id();
    return id == QMetaType::Double || id == QMetaType::Float;
}

bool isBool(const QVariant &value)
{
    return value.metaType().id() == QMetaType::Bool;
}

bool isNumber(const QVariant &value)
{
    return isBool(value) || isSignedInteger(value) || isUnsignedInteger(value) || isFloatingPoint(value);
}

QJsonValue toJson(const QVariant &value)
{
    if (isBool(value))
        return value.toBool();
    if (isSignedInteger(value) || isUnsignedInteger(value))
        return value.toLongLong();
    if (isFloatingPoint(value))
        return value.toDouble();
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QJsonValue::Null;
    case QMetaType::QByteArray:
        return QJsonObject{{kBytesTag, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
        return QJsonObject{{kDateTag, value.toDateTime().toString(Qt::ISODateWithMs)}};
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &element : value.toList())
            array.append(toJson(element));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    default:
        return value.toString();
    }
}

QVariant fromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers come back as integers so they keep their type.
        if (std::trunc(number) == number && number >= -kInt64Limit && number < kInt64Limit)
            return QVariant::fromValue<qlonglong>(static_cast<qlonglong>(number));
        return number;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue &element : value.toArray())
            list.append(fromJson(element));
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.size() == 1 && object.value(kBytesTag).isString())
            return QByteArray::fromBase64(object.value(kBytesTag).toString().toLatin1());
        if (object.size() == 1 && object.value(kDateTag).isString())
            return QDateTime::fromString(object.value(kDateTag).toString(), Qt::ISODateWithMs);
        QVariantMap map;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            map.insert(it.key(), fromJson(it.value()));
        return map;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

bool readJsonFile(QIODevice &device, QSettings::SettingsMap &map)
{
    const QByteArray content = device.readAll();
    if (content.trimmed().isEmpty())
        return true;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        map.insert(it.key(), fromJson(it.value()));
    return true;
}

QByteArray encodeJsonFile(const QSettings::SettingsMap &map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), toJson(it.value()));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

bool writeJsonFile(QIODevice &device, const QSettings::SettingsMap &map)
{
    const QByteArray content = encodeJsonFile(map);
    // A file the reader would refuse is never written: at the next start it
    // would be kept aside and every setting would be back at its default.
    if (content.size() > kMaxStoredFileBytes)
        return false;
    if (device.write(content) != content.size())
        return false;
    // The file is a QSaveFile whose commit() does not look at its final
    // flush: a full disk would rename a cut file over the settings. A flush
    // that fails here makes QSettings drop the temporary file instead.
    if (auto *file = qobject_cast<QFileDevice *>(&device))
        return file->flush();
    return true;
}

QSettings::Format jsonFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJsonFile, writeJsonFile);
    return format;
}

// The mode bits proper; Qt adds the current user's own flags when reading.
constexpr QFileDevice::Permissions kModeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
    | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

bool isReadableDefaultsFile(const QString &path)
{
    WholeFileRead read = readWholeFile(path);
    if (read.status != WholeFileStatus::read)
        return false;
    QBuffer buffer(&read.bytes);
    QSettings::SettingsMap ignored;
    return buffer.open(QIODevice::ReadOnly) && readJsonFile(buffer, ignored);
}

// Guards the user defaults file's writes and the keeping aside of it.
QMutex &defaultsFileMutex()
{
    static QMutex mutex;
    return mutex;
}

// The files QSettings reads for the user: the application's and, as its
// fallback, the organisation's (both "VarmelApp").
QStringList userDefaultsFiles()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return {folder + u'/' + kOrganisation + u'/' + kApplication + QStringLiteral(".json"),
            folder + u'/' + kOrganisation + QStringLiteral(".json")};
}

// QSettings reads its files whole as soon as it is made: a FIFO in a file's
// place would block it for ever, a huge file would take all memory. Such a
// thing is no settings file of ours and is kept aside like a damaged one.
void keepForeignDefaultsFilesAside()
{
    for (const QString &path : userDefaultsFiles()) {
        if (!isForeignFile(path))
            continue;
        const QMutexLocker lock(&defaultsFileMutex());
        if (isForeignFile(path))
            keepDamagedFileAside(path, "settings");
    }
}

// Runs before every write. QSettings answers a file it cannot read with no
// keys and then rewrites it with only the key being written, which would
// cost every provider and its API key: such a file is kept aside first. A
// missing file is created private (it holds API keys), and the atomic
// rewrites keep its mode.
void prepareDefaultsFileForWrite(const QString &path)
{
    const QMutexLocker lock(&defaultsFileMutex());
    if (QFileInfo::exists(path) && !isReadableDefaultsFile(path))
        keepDamagedFileAside(path, "settings");
    QFile file(path);
    if (file.exists()) {
        if ((file.permissions() & kModeBits) != kOwnerOnlyFile)
            file.setPermissions(kOwnerOnlyFile);
        return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnlyFile);
}

// Fewer bytes than `value` takes in the file: a text's characters (each
// one byte at least), bytes as base 64.
qint64 leastEncodedSize(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString: return value.toString().size();
    case QMetaType::QByteArray: return (value.toByteArray().size() + 2) / 3 * 4;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        qint64 size = 0;
        for (const QVariant &element : value.toList())
            size += leastEncodedSize(element);
        return size;
    }
    default: return 0;
    }
}

// The file as it would be with `key` set to `value` (or removed, for an
// invalid value) fits what its reader takes.
bool fitsTheFile(const QSettings &settings, const QString &key, const QVariant &value)
{
    // A value of megabytes is told at once, without writing out the file.
    if (leastEncodedSize(value) > kMaxStoredFileBytes)
        return false;
    QSettings::SettingsMap map;
    for (const QString &stored : settings.allKeys())
        map.insert(stored, settings.value(stored));
    if (value.isValid())
        map.insert(key, value);
    else
        map.remove(key);
    return encodeJsonFile(map).size() <= kMaxStoredFileBytes;
}

} // namespace

std::unique_ptr<QSettings> userDefaults()
{
    keepForeignDefaultsFilesAside();
    return std::make_unique<QSettings>(jsonFormat(), QSettings::UserScope, kOrganisation, kApplication);
}

QVariant userDefault(const QString &key)
{
    return userDefaults()->value(key);
}

bool setUserDefault(const QString &key, const QVariant &value)
{
    const std::unique_ptr<QSettings> settings = userDefaults();
    prepareDefaultsFileForWrite(settings->fileName());
    // Checked before the value reaches QSettings: every QSettings of the
    // process shares its values, so one set and then not written would
    // still be read, and written with the next key.
    if (!fitsTheFile(*settings, key, value))
        return false;
    settings->setValue(key, value);
    settings->sync();
    return true;
}

void removeUserDefault(const QString &key)
{
    const std::unique_ptr<QSettings> settings = userDefaults();
    prepareDefaultsFileForWrite(settings->fileName());
    settings->remove(key);
    settings->sync();
}

QString userDefaultsFilePath()
{
    return userDefaults()->fileName();
}

std::optional<qint64> strictInteger(const QVariant &value)
{
    if (isBool(value))
        return value.toBool() ? 1 : 0;
    if (isSignedInteger(value))
        return value.toLongLong();
    if (isUnsignedInteger(value)) {
        const qulonglong unsignedValue = value.toULongLong();
        if (unsignedValue > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(unsignedValue);
    }
    if (isFloatingPoint(value)) {
        const double number = value.toDouble();
        if (!std::isfinite(number) || std::trunc(number) != number || number < -kInt64Limit
            || number >= kInt64Limit)
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    return std::nullopt;
}

std::optional<bool> strictBool(const QVariant &value)
{
    if (isBool(value))
        return value.toBool();
    if (!isNumber(value))
        return std::nullopt;
    const std::optional<qint64> number = strictInteger(value);
    if (number == 0)
        return false;
    if (number == 1)
        return true;
    return std::nullopt;
}

std::optional<QString> strictText(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QString)
        return value.toString();
    if (isBool(value))
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (const std::optional<qint64> whole = strictInteger(value))
        return QString::number(*whole);
    if (isNumber(value))
        return QString::number(value.toDouble());
    return std::nullopt;
}

std::optional<QByteArray> strictData(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QByteArray)
        return value.toByteArray();
    return std::nullopt;
}

} // namespace varmel
