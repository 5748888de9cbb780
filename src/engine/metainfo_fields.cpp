/*
 * Reads the name, the file list and the tracker list out of decoded bencode metainfo.
 * safeComponent is applied to the name and to every path component, so a component holds no "/" or
 * NUL and is never "." or "..". Each file path is the torrent name followed by the safe components
 * of that entry. A "files" list makes a multi-file torrent; otherwise a top-level "length" gives a
 * single file named after the torrent.
 */
#include "engine/metainfo_fields.h"

namespace varmel::metainfo {

std::optional<QString> safeComponent(const QString &component)
{
    QString out = component;
    // The replacement comes before the check, so a lone "/" survives as "_"; only empty, "." and
    // ".." are refused.
    out.replace(QLatin1Char('/'), QLatin1Char('_'));
    out.replace(QChar(u'\0'), QLatin1Char('_'));
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return std::nullopt;
    return out;
}

QString name(const Bencode &info, const QString &fallback)
{
    std::optional<QString> text;
    // A "name.utf-8" that is not a string falls back to "name".
    if (const Bencode *v = info.value(QStringLiteral("name.utf-8")))
        text = v->string();
    if (!text) {
        if (const Bencode *v = info.value(QStringLiteral("name")))
            text = v->string();
    }
    if (!text)
        return fallback;
    // The name heads every file path, so it must not be able to climb out of
    // a folder either.
    return safeComponent(*text).value_or(fallback);
}

QList<TorrentFileEntry> files(const Bencode &info, const QString &torrentName)
{
    QList<TorrentFileEntry> out;
    const Bencode *fileList = info.value(QStringLiteral("files"));
    // A "files" key that is not a list falls through to the single-file form.
    if (fileList && fileList->isList()) {
        for (const Bencode &element : *fileList->list()) {
            const Bencode::Dict *entry = element.dict();
            // Malformed entries are skipped, so positions in the result may differ from positions
            // in the list.
            if (!entry || entry->empty())
                continue;
            const Bencode *length = element.value(QStringLiteral("length"));
            if (!length || !length->isInt())
                continue;
            const Bencode *pathValue = element.value(QStringLiteral("path.utf-8"));
            // "path" is tried only when "path.utf-8" is absent; a "path.utf-8" that is not a list
            // leaves the path as the torrent name.
            if (!pathValue)
                pathValue = element.value(QStringLiteral("path"));
            QString path = torrentName;
            if (pathValue && pathValue->isList()) {
                for (const Bencode &part : *pathValue->list()) {
                    const std::optional<QString> text = part.string();
                    // Components that are not strings or not safe are dropped: ["..", "a.mkv"]
                    // gives "<name>/a.mkv", and an entry with none left gets the bare torrent
                    // name.
                    if (!text)
                        continue;
                    if (const std::optional<QString> safe = safeComponent(*text)) {
                        path += QLatin1Char('/');
                        path += *safe;
                    }
                }
            }
            const Bencode *attr = element.value(QStringLiteral("attr"));
            // An entry is padding when its "attr" string contains "p".
            const bool padding = attr && attr->string() && attr->string()->contains(QLatin1Char('p'));
            out.append(TorrentFileEntry{path, *length->toInt(), padding});
        }
        return out;
    }
    if (const Bencode *length = info.value(QStringLiteral("length")); length && length->isInt())
        out.append(TorrentFileEntry{torrentName, *length->toInt()});
    return out;
}

QStringList trackers(const Bencode &root)
{
    QStringList out;
    // Duplicates between "announce" and the tiers are kept, and a tier that is not a list is
    // skipped.
    if (const Bencode *announce = root.value(QStringLiteral("announce"))) {
        if (const std::optional<QString> text = announce->string())
            out.append(*text);
    }
    const Bencode *tiers = root.value(QStringLiteral("announce-list"));
    if (tiers && tiers->isList()) {
        for (const Bencode &tier : *tiers->list()) {
            if (!tier.isList())
                continue;
            for (const Bencode &url : *tier.list()) {
                if (const std::optional<QString> text = url.string())
                    out.append(*text);
            }
        }
    }
    return out;
}

} // namespace varmel::metainfo
