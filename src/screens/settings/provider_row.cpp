#include "screens/settings/provider_row.h"

#include "providers/api_key_text.h"
#include "providers/provider_registry.h"
#include "providers/provider_url.h"
#include "providers/shown_text.h"
#include "screens/service_binding.h"
#include "screens/settings/provider_texts.h"
#include "storage/settings_store.h"

#include <algorithm>

namespace varmel {

namespace {

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: // line feed
    case 0x000B: // vertical tab
    case 0x000C: // form feed
    case 0x000D: // carriage return
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default: return false;
    }
}

// Blanks and tabs: the white space that is not a line break.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// Only http and https addresses pass: the scheme is read first, as parsing
// a line of a megabyte only to find it is not an address takes tens of
// milliseconds.
bool isValidAddress(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace())
        ++start;
    const QStringView address = QStringView(text).mid(start);
    if (!address.startsWith(QLatin1String("http:"), Qt::CaseInsensitive)
        && !address.startsWith(QLatin1String("https:"), Qt::CaseInsensitive))
        return false;
    return ProviderURL::validate(text).has_value();
}

// The breaks at which the editor starts a new line: its document reads each
// back as one line feed. The other breaks of a mirror text stay inside the
// editor's line as they are.
qsizetype editorBreakLength(const QString &text, qsizetype at)
{
    switch (text[at].unicode()) {
    case u'\r': return at + 1 < text.size() && text[at + 1] == u'\n' ? 2 : 1;
    case u'\n':
    case QChar::LineSeparator:
    case QChar::ParagraphSeparator: return 1;
    default: return 0;
    }
}

// A line as the editor reads it back: its document turns a no-break space
// into a space and starts a new line at a frame mark.
QString asTheEditorReadsIt(QString text)
{
    for (QChar &c : text) {
        switch (c.unicode()) {
        case QChar::Nbsp: c = u' '; break;
        case 0xFDD0: // frame marks
        case 0xFDD1: c = QChar::ReplacementCharacter; break;
        default: break;
        }
    }
    return text;
}

} // namespace

// MirrorHealthListModel

void MirrorHealthListModel::setResults(const QList<MirrorHealth> &results)
{
    beginResetModel();
    m_rows = results;
    endResetModel();
    emit countChanged();
}

QString MirrorHealthListModel::detailText(const MirrorHealth &health)
{
    if (!health.millis)
        return health.detail;
    return health.detail + QStringLiteral(" · %1 ms").arg(*health.millis);
}

QVariant MirrorHealthListModel::data(const QModelIndex &index, int role) const
{
    const MirrorHealth *health = row(index);
    if (!health)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case UrlRole: return ShownText::cut(health->url);
    case DetailTextRole: return ShownText::cut(detailText(*health));
    case VerdictRole:
        if (!health->reachable)
            return QStringLiteral("unreachable");
        return health->formatOK ? QStringLiteral("ok") : QStringLiteral("format");
    }
    return {};
}

QHash<int, QByteArray> MirrorHealthListModel::roleNames() const
{
    return {{UrlRole, "url"}, {DetailTextRole, "detailText"}, {VerdictRole, "verdict"}};
}

// ProviderRow

ProviderRow::ProviderRow(QObject *parent) : QObject(parent), m_results(new MirrorHealthListModel(this))
{
    loadMirrors(QString());
}

ProviderRow::ProviderRow(SettingsStore *settings, ProviderRegistry *registry, const QUuid &id, QObject *parent)
    : ProviderRow(parent)
{
    m_id = id;
    setRegistry(registry);
    setSettings(settings);
}

ProviderRow::~ProviderRow()
{
    // The test's last steps may run within cancelTest(): they find the row
    // ending and leave it alone.
    m_ending = true;
    cancelTest();
}

void ProviderRow::setSettings(SettingsStore *settings)
{
    if (!rebindService(m_settings, settings, this))
        return;
    if (m_settings)
        connect(m_settings, &SettingsStore::providersChanged, this, &ProviderRow::reloadConfig);
    reloadConfig();
}

void ProviderRow::setRegistry(ProviderRegistry *registry)
{
    if (!rebindService(m_registry, registry, this))
        return;
    emit registryChanged();
}

QString ProviderRow::providerId() const
{
    return m_id.isNull() ? QString() : uuidText(m_id);
}

void ProviderRow::setProviderId(const QString &text)
{
    const QUuid id = QUuid::fromString(text);
    if (id == m_id)
        return;
    m_id = id;
    reloadConfig();
}

void ProviderRow::reloadConfig()
{
    // A provider that left the list keeps its last entry: the row is about
    // to go, and a late edit of it is ignored by the store.
    if (m_settings) {
        for (const ProviderConfig &config : m_settings->providers()) {
            if (config.id == m_id) {
                m_config = config;
                break;
            }
        }
    }
    emit configChanged();
    emit lastWorkingChanged();
}

QString ProviderRow::shownName() const
{
    return ShownText::cut(m_config.name);
}

QString ProviderRow::caption() const
{
    return ShownText::cut(ProviderTexts::caption(m_config));
}

void ProviderRow::setApiKey(const QString &key)
{
    if (!m_settings || key == m_config.apiKey)
        return;
    ProviderConfig updated = m_config;
    updated.apiKey = key;
    m_settings->update(updated);
}

void ProviderRow::setBase(const QString &base)
{
    if (base == m_base)
        return;
    m_base = base;
    emit baseChanged();
    if (m_loaded && baseValid())
        commit();
}

QString ProviderRow::mirrorsText() const
{
    QString text;
    for (const MirrorLine &line : m_mirrorLines)
        text += line.text + line.lineBreak;
    return text;
}

void ProviderRow::setMirrorsText(const QString &text)
{
    if (text == mirrorsText())
        return;
    loadMirrors(text);
    emit mirrorsEditorTextChanged();
    mirrorsEdited();
}

ProviderRow::MirrorLine ProviderRow::mirrorLine(const QString &text, const QString &lineBreak)
{
    MirrorLine line{.text = text, .shown = {}, .hidden = {}, .lineBreak = lineBreak, .addresses = {}};
    if (text.size() > kHeldLineChars) {
        const QString cut = ShownText::cut(text, kHeldLineChars);
        const qsizetype head = cut.size() - 1;
        line.shown = asTheEditorReadsIt(cut);
        line.hidden = {HiddenRun{head, text.mid(head)}};
    } else {
        line.shown = asTheEditorReadsIt(text);
    }
    for (const QString &address : splitLines(text))
        line.addresses.append({address, isValidAddress(address)});
    return line;
}

ProviderRow::MirrorLine ProviderRow::editedLine(const QString &shown, QList<HiddenRun> hidden,
                                                const QString &lineBreak)
{
    QString text;
    qsizetype from = 0;
    for (const HiddenRun &run : hidden) {
        text += QStringView(shown).mid(from, run.at - from);
        text += run.text;
        from = run.at + 1;
    }
    text += QStringView(shown).mid(from);
    MirrorLine line{.text = text, .shown = shown, .hidden = std::move(hidden), .lineBreak = lineBreak, .addresses = {}};
    for (const QString &address : splitLines(text))
        line.addresses.append({address, isValidAddress(address)});
    return line;
}

bool ProviderRow::isTooLongToShow(const MirrorLine &line)
{
    // Typing around a cut line's "…" leaves it to the user until a paste
    // (or a great deal of typing) makes the line long again.
    return line.shown.size() - line.hidden.size() > 2 * kHeldLineChars;
}

void ProviderRow::loadMirrors(const QString &text)
{
    m_mirrorLines.clear();
    qsizetype start = 0;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype breakLength = editorBreakLength(text, at);
        if (breakLength == 0) {
            ++at;
            continue;
        }
        m_mirrorLines.append(mirrorLine(text.mid(start, at - start), text.mid(at, breakLength)));
        at += breakLength;
        start = at;
    }
    m_mirrorLines.append(mirrorLine(text.mid(start), QString()));
    showMirrors();
}

void ProviderRow::showMirrors()
{
    // The editor takes the text afresh, without the edits it could undo.
    m_beforeDrops.clear();
    QStringList shown;
    for (const MirrorLine &line : m_mirrorLines)
        shown.append(line.shown);
    m_editorText = shown.join(u'\n');
}

void ProviderRow::editMirrors(const QString &editorText, int cursorPosition)
{
    m_editorCursor = cursorPosition;
    if (editorText == m_editorText)
        return;
    for (const MirrorsBefore &before : std::as_const(m_beforeDrops)) {
        if (before.editorText == editorText) {
            m_mirrorLines = before.lines;
            m_editorText = editorText;
            mirrorsEdited();
            return;
        }
    }
    // The edit is what lies between the common start and the common end of
    // the old and the new text; the lines it touches are made anew.
    const QString &old = m_editorText;
    const qsizetype common = std::min(old.size(), editorText.size());
    qsizetype prefix = 0;
    while (prefix < common && old[prefix] == editorText[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < common - prefix && old[old.size() - 1 - suffix] == editorText[editorText.size() - 1 - suffix])
        ++suffix;
    const qsizetype oldEnd = old.size() - suffix;
    const qsizetype growth = editorText.size() - old.size();

    // A line spans its shown text and the line feed after it.
    qsizetype first = -1;
    qsizetype last = -1;
    qsizetype regionStart = 0;
    qsizetype regionEnd = 0;
    for (qsizetype i = 0, start = 0; i < m_mirrorLines.size(); ++i) {
        const qsizetype end = start + m_mirrorLines[i].shown.size();
        if (first < 0 && prefix <= end) {
            first = i;
            regionStart = start;
        }
        if (oldEnd <= end) {
            last = i;
            regionEnd = end;
            break;
        }
        start = end + 1;
    }
    Q_ASSERT(first >= 0 && last >= 0);

    // A hidden run stays wherever its "…" is left; one the edit removed goes.
    QList<HiddenRun> kept;
    qsizetype runs = 0;
    for (qsizetype i = first, start = regionStart; i <= last; ++i) {
        const MirrorLine &line = m_mirrorLines[i];
        for (const HiddenRun &run : line.hidden) {
            const qsizetype at = start + run.at;
            if (at < prefix)
                kept.append({at, run.text});
            else if (at >= oldEnd)
                kept.append({at + growth, run.text});
        }
        runs += line.hidden.size();
        start += line.shown.size() + 1;
    }
    // An undo in the editor brings the "…" back: the text it stood for comes
    // back with it.
    if (kept.size() < runs) {
        if (m_beforeDrops.size() == kRemembersDrops)
            m_beforeDrops.removeFirst();
        m_beforeDrops.append({m_editorText, m_mirrorLines});
    }

    QList<MirrorLine> made;
    const QString lastBreak = m_mirrorLines[last].lineBreak;
    const QStringView region = QStringView(editorText).mid(regionStart, regionEnd + growth - regionStart);
    const QList<QStringView> pieces = region.split(u'\n');
    qsizetype start = regionStart;
    qsizetype keptAt = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QStringView shown = pieces[i];
        QList<HiddenRun> hidden;
        for (; keptAt < kept.size() && kept[keptAt].at < start + shown.size(); ++keptAt)
            hidden.append({kept[keptAt].at - start, kept[keptAt].text});
        start += shown.size() + 1;
        const QString lineBreak = i + 1 < pieces.size() ? QStringLiteral("\n") : lastBreak;
        // A line break typed before or after a line leaves that line as it
        // was: it is neither copied nor checked again.
        const auto unchanged = [&](const MirrorLine &line) {
            return line.shown == shown && line.hidden.size() == hidden.size()
                && std::equal(hidden.cbegin(), hidden.cend(), line.hidden.cbegin(),
                              [](const HiddenRun &a, const HiddenRun &b) { return a.at == b.at && a.text == b.text; });
        };
        if (i == 0 && unchanged(m_mirrorLines[first])) {
            made.append(m_mirrorLines[first]);
            made.last().lineBreak = lineBreak;
        } else if (i + 1 == pieces.size() && unchanged(m_mirrorLines[last])) {
            made.append(m_mirrorLines[last]);
        } else {
            made.append(editedLine(shown.toString(), std::move(hidden), lineBreak));
        }
    }

    bool tooLong = false;
    for (const MirrorLine &line : std::as_const(made))
        tooLong = tooLong || isTooLongToShow(line);
    m_mirrorLines.remove(first, last - first + 1);
    for (qsizetype i = 0; i < made.size(); ++i)
        m_mirrorLines.insert(first + i, std::move(made[i]));
    m_editorText = editorText;

    // A long line typed or pasted is cut once the editor has taken the key.
    if (tooLong && !m_cutPending) {
        m_cutPending = true;
        QMetaObject::invokeMethod(this, &ProviderRow::cutLongLines, Qt::QueuedConnection);
    }
    mirrorsEdited();
}

void ProviderRow::cutLongLines()
{
    m_cutPending = false;
    const qsizetype cursor = m_editorCursor;
    qsizetype movedCursor = cursor;
    qsizetype start = 0;
    qsizetype shift = 0;
    bool cut = false;
    for (MirrorLine &line : m_mirrorLines) {
        const qsizetype length = line.shown.size();
        const bool hasCursor = cursor >= start && cursor <= start + length;
        if (hasCursor)
            movedCursor = cursor + shift;
        if (isTooLongToShow(line)) {
            MirrorLine shorter = mirrorLine(line.text, line.lineBreak);
            if (hasCursor) {
                // A cursor before anything hidden stays; else it ends the line.
                const qsizetype offset = cursor - start;
                const bool beforeHidden = offset <= shorter.hidden.constFirst().at
                    && (line.hidden.isEmpty() || offset <= line.hidden.constFirst().at);
                movedCursor = start + shift + (beforeHidden ? offset : shorter.shown.size());
            }
            shift += shorter.shown.size() - length;
            line = std::move(shorter);
            cut = true;
        }
        start += length + 1;
    }
    if (!cut)
        return;
    showMirrors();
    emit mirrorsEditorTextChanged();
    emit mirrorsEditorCursorMoved(int(movedCursor));
}

void ProviderRow::mirrorsEdited()
{
    emit mirrorsTextChanged();
    if (m_loaded && baseValid())
        commit();
}

bool ProviderRow::baseValid() const
{
    return m_base.isEmpty() || isValidAddress(m_base);
}

bool ProviderRow::showsPlainHttpWarning() const
{
    return baseValid() && m_base.toLower().startsWith(QLatin1String("http://"));
}

QStringList ProviderRow::splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        const QString line = trimBlanks(text.mid(start, i - start));
        if (!line.isEmpty())
            lines.append(line);
        start = i + 1;
    }
    return lines;
}

QStringList ProviderRow::mirrorLines() const
{
    QStringList lines;
    for (const MirrorLine &line : m_mirrorLines) {
        for (const MirrorAddress &address : line.addresses)
            lines.append(address.text);
    }
    return lines;
}

QStringList ProviderRow::invalidMirrors() const
{
    QStringList invalid;
    for (const MirrorLine &line : m_mirrorLines) {
        for (const MirrorAddress &address : line.addresses) {
            if (!address.valid)
                invalid.append(address.text);
        }
    }
    return invalid;
}

QString ProviderRow::invalidMirrorsText() const
{
    const QStringList invalid = invalidMirrors();
    if (invalid.isEmpty())
        return {};
    QStringList shown;
    for (const QString &line : invalid)
        shown.append(ShownText::cut(line));
    return ShownText::cut(kIgnoredPrefix + shown.join(QStringLiteral(", ")));
}

QString ProviderRow::lastWorkingText() const
{
    if (m_id.isNull())
        return {};
    const std::optional<QString> address = ProviderClient::lastWorking(m_id);
    if (!address)
        return {};
    const std::optional<QUrl> url = ProviderURL::validate(*address);
    const QString host = url && !url->host().isEmpty() ? url->host() : *address;
    return ShownText::cut(QStringLiteral("Last working: ") + withoutApiKey(host, m_config.apiKey));
}

void ProviderRow::appeared()
{
    if (m_loaded)
        return;
    m_loaded = true;
    m_base = m_config.baseURL;
    loadMirrors(m_config.mirrors.join(u'\n'));
    emit baseChanged();
    emit mirrorsTextChanged();
    emit mirrorsEditorTextChanged();
    emit lastWorkingChanged();
}

void ProviderRow::toggleExpanded()
{
    m_expanded = !m_expanded;
    emit expandedChanged();
}

void ProviderRow::expand()
{
    if (!m_expanded)
        toggleExpanded();
}

void ProviderRow::setProviderEnabled(bool enabled)
{
    if (m_registry)
        m_registry->setEnabled(m_id, enabled);
}

void ProviderRow::remove()
{
    if (m_registry)
        m_registry->remove(m_id);
}

void ProviderRow::commit()
{
    if (!baseValid() || !m_settings)
        return;
    ProviderConfig updated = m_config;
    updated.baseURL = m_base.trimmed();
    updated.mirrors.clear();
    for (const MirrorLine &line : m_mirrorLines) {
        for (const MirrorAddress &address : line.addresses) {
            if (address.valid)
                updated.mirrors.append(address.text);
        }
    }
    if (updated != m_config)
        m_settings->update(updated);
}

void ProviderRow::setTesting(bool testing)
{
    if (m_testing == testing)
        return;
    m_testing = testing;
    emit testingChanged();
}

void ProviderRow::test()
{
    runTest();
}

QCoro::Task<> ProviderRow::runTest()
{
    if (m_testing)
        co_return;
    commit();
    ProviderConfig entry = m_config;
    if (m_settings) {
        for (const ProviderConfig &config : m_settings->providers()) {
            if (config.id == m_id)
                entry = config;
        }
    }
    setTesting(true);
    m_results->setResults({});

    QPointer<ProviderRow> self(this);
    const CancelToken cancel = makeCancelToken();
    m_testCancel = cancel;
    const ProviderTransport transport = m_transport ? m_transport : ProviderClient::liveTransport(
                                                                        ProviderClient::kRequestTimeout, cancel);
    const QString apiKey = entry.apiKey;
    const auto shown = [apiKey](MirrorHealth health) {
        health.url = withoutApiKey(health.url, apiKey);
        health.detail = withoutApiKey(health.detail, apiKey);
        return health;
    };
    QList<MirrorHealth> results;
    // A provider with many addresses shows its rows as they come.
    const auto progress = [self, cancel, shown, &results](const MirrorHealth &health) {
        results.append(shown(health));
        if (self && !cancel->isCancelled())
            self->m_results->setResults(results);
    };
    co_await ProviderHealthChecker::check(entry, transport, cancel, progress);
    // The row, or its provider, went while the probes ran: nothing to show.
    if (!self || m_ending)
        co_return;
    if (m_testCancel == cancel)
        m_testCancel.reset();
    const QList<ProviderConfig> listed = m_settings ? m_settings->providers() : QList<ProviderConfig>{};
    const bool stillListed =
        std::any_of(listed.cbegin(), listed.cend(), [&](const ProviderConfig &c) { return c.id == m_id; });
    if (!stillListed) {
        m_results->setResults({});
        setTesting(false);
        co_return;
    }
    m_results->setResults(results);
    setTesting(false);
    emit lastWorkingChanged();
}

void ProviderRow::cancelTest()
{
    if (m_testCancel)
        m_testCancel->cancel();
}

} // namespace varmel
