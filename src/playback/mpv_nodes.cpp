#include "playback/mpv_nodes.h"

#include "providers/shown_text.h"

#include <mpv/client.h>

#include <algorithm>
#include <cmath>

namespace varmel {

QString MpvNodes::plainText(const char *text, qsizetype maxChars)
{
    QString s = QString::fromUtf8(text ? text : "").simplified();
    s.removeIf([](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
    // The "…" of a cut counts within maxChars.
    if (s.size() > maxChars)
        s = ShownText::cut(s, std::max<qsizetype>(maxChars - 1, 0));
    return s;
}

const mpv_node *MpvNodes::mapValue(const mpv_node &map, const char *key)
{
    if (map.format != MPV_FORMAT_NODE_MAP)
        return nullptr;
    for (int i = 0; i < map.u.list->num; ++i)
        if (qstrcmp(map.u.list->keys[i], key) == 0)
            return &map.u.list->values[i];
    return nullptr;
}

QString MpvNodes::mapString(const mpv_node &map, const char *key, qsizetype maxChars)
{
    const mpv_node *v = mapValue(map, key);
    return v && v->format == MPV_FORMAT_STRING ? plainText(v->u.string, maxChars) : QString();
}

std::optional<qint64> MpvNodes::mapInt(const mpv_node &map, const char *key)
{
    const mpv_node *v = mapValue(map, key);
    if (v && v->format == MPV_FORMAT_INT64)
        return v->u.int64;
    return std::nullopt;
}

bool MpvNodes::mapFlag(const mpv_node &map, const char *key)
{
    const mpv_node *v = mapValue(map, key);
    return v && v->format == MPV_FORMAT_FLAG && v->u.flag;
}

std::optional<double> MpvNodes::finiteDouble(const mpv_event_property &p)
{
    if (p.format != MPV_FORMAT_DOUBLE || !p.data)
        return std::nullopt;
    const double v = *static_cast<double *>(p.data);
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

bool MpvNodes::flagValue(const mpv_event_property &p)
{
    return p.format == MPV_FORMAT_FLAG && p.data && *static_cast<int *>(p.data);
}

QByteArray MpvNodes::decimal(double v)
{
    return QByteArray::number(v, 'f', 6);
}

} // namespace varmel
