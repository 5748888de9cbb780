/*
 * Turns one torrent description into the inspector sheet's lines and file rows.
 * TorrentInspectorModel follows a TorrentInspection: setInspection connects to its changed signal,
 * and followInspection copies the current description into m_info through setInfo. setInfo resets
 * the InspectorFileListModel child and emits infoChanged, so every line is read again. The lines
 * are worked out from m_info on each read, not stored. Matching extensions against two fixed lists
 * picks each row's symbol and the video count in the summary.
 */
#include "screens/inspector/torrent_inspector_model.h"

#include "providers/shown_text.h"
#include "screens/clipboard_text.h"
#include "screens/file_reveal.h"
#include "screens/torrent_search/result_texts.h"


#include <algorithm>
#include <array>

namespace varmel {

namespace {

// Compared with the output of extension(), which lower-cases the suffix, so "MKV" matches "mkv".
constexpr std::array<const char *, 12> kVideoExtensions{"mp4", "m4v", "mkv", "avi", "mov", "webm",
                                                        "mpg", "mpeg", "wmv", "flv", "ts", "ogv"};
constexpr std::array<const char *, 5> kSubtitleExtensions{"srt", "vtt", "ass", "ssa", "sub"};

// True only on an exact match with one entry; no entry is empty, so a path without an extension
// matches nothing.
template <size_t N>
bool listed(const std::array<const char *, N> &list, const QString &extension)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const char *entry) { return extension == QLatin1String(entry); });
}

} // namespace

// A whole reset rather than row updates: each new description replaces the list outright.
void InspectorFileListModel::setFiles(const QList<TorrentFileEntry> &files)
{
    beginResetModel();
    m_files = files;
    endResetModel();
}

int InspectorFileListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_files.size());
}

QVariant InspectorFileListModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes of other models and rows out of range before m_files is indexed.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TorrentFileEntry &file = m_files[index.row()];
    switch (role) {
    case PathRole:
        return ShownText::cut(file.path);
    case SizeTextRole:
        return ResultTexts::size(file.size);
    case SymbolRole:
        // The symbol is worked out from the full path on each read, not kept with the row.
        return TorrentInspectorModel::symbol(file.path);
    default:
        return {};
    }
}

QHash<int, QByteArray> InspectorFileListModel::roleNames() const
{
    return {{PathRole, "path"}, {SizeTextRole, "sizeText"}, {SymbolRole, "symbol"}};
}

TorrentInspectorModel::TorrentInspectorModel(QObject *parent)
    : QObject(parent)
    , m_files(new InspectorFileListModel(this))
{
}

void TorrentInspectorModel::setInspection(TorrentInspection *inspection)
{
    // Setting the same inspection again keeps a single connection and emits nothing.
    if (m_inspection == inspection)
        return;
    // Dropping every connection from the old inspection stops its later changes from reaching
    // followInspection.
    if (m_inspection)
        disconnect(m_inspection, nullptr, this, nullptr);
    m_inspection = inspection;
    if (m_inspection)
        connect(m_inspection, &TorrentInspection::changed, this, &TorrentInspectorModel::followInspection);
    // Catches up at once with whatever the new inspection already holds.
    followInspection();
    emit inspectionChanged();
}

void TorrentInspectorModel::followInspection()
{
    // A closing sheet keeps its last description until it is gone.
    if (m_inspection && m_inspection->current())
        setInfo(*m_inspection->current());
}

void TorrentInspectorModel::setInfo(const TorrentInfo &info)
{
    // The file rows are reset before infoChanged, so bindings that read hasFiles or summaryLine
    // meet rows that already match m_info.
    m_info = info;
    m_files->setFiles(info.files);
    emit infoChanged();
}

QString TorrentInspectorModel::name() const
{
    return ShownText::cut(m_info.name);
}

QString TorrentInspectorModel::infoHashLine() const
{
    return QStringLiteral("Info hash: ") + m_info.infoHash;
}

QString TorrentInspectorModel::summaryLine() const
{
    // Counted by extension on each read: files "a/Movie.MKV", "a/movie.srt" and "b.txt" give "3
    // file(s) · <size> · 1 video".
    const auto videos = std::count_if(m_info.files.cbegin(), m_info.files.cend(),
                                      [](const TorrentFileEntry &file) { return isVideo(file.path); });
    return QStringLiteral("%1 file(s) \u00b7 %2 \u00b7 %3 video")
        .arg(m_info.files.size())
        .arg(ResultTexts::size(m_info.totalSize()))
        .arg(videos);
}

QString TorrentInspectorModel::trackerLine() const
{
    // An empty line, never "0 tracker(s)".
    if (m_info.trackers.isEmpty())
        return {};
    return QStringLiteral("%1 tracker(s)").arg(m_info.trackers.size());
}

QString TorrentInspectorModel::handOffNote() const
{
    // Quotes the button title from kOpenInTorrentApp, so the note and the button use the same
    // words.
    return QStringLiteral("\"") + kOpenInTorrentApp
           + QStringLiteral("\" hands the link to the BitTorrent client you've chosen on this computer. "
                            "Use Play in the results list to stream with the built-in engine instead.");
}

void TorrentInspectorModel::copyMagnet() const
{
    // A description without a magnet link copies nothing.
    if (m_info.magnet)
        copyPlainText(m_info.magnet->toString(QUrl::FullyEncoded));
}

void TorrentInspectorModel::reveal() const
{
    // fileURL is set only for a torrent saved or opened from disk; a magnet-only description
    // reveals nothing.
    if (m_info.fileURL)
        FileReveal::reveal(*m_info.fileURL);
}

QString TorrentInspectorModel::extension(const QString &path)
{
    // A view, not a copy: a torrent's path may be megabytes long, and each
    // row and the summary ask.
    const QStringView last = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // With no "/" in the path, lastIndexOf gives -1 and the whole path is searched.
    // "dir.v2/Show.S01E01.MKV" gives "mkv"; "README" gives an empty string; ".nfo" has its dot at
    // 0 and gives "nfo".
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : last.mid(dot + 1).toString().toLower();
}

bool TorrentInspectorModel::isVideo(const QString &path)
{
    return listed(kVideoExtensions, extension(path));
}

QString TorrentInspectorModel::symbol(const QString &path)
{
    const QString ext = extension(path);
    // Video is tested before subtitles; anything on neither list is a "doc".
    if (listed(kVideoExtensions, ext))
        return QStringLiteral("film");
    if (listed(kSubtitleExtensions, ext))
        return QStringLiteral("captions.bubble");
    return QStringLiteral("doc");
}

} // namespace varmel
