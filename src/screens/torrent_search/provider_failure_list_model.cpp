#include "screens/torrent_search/provider_failure_list_model.h"

#include "providers/shown_text.h"

#include <QStringList>

#include <algorithm>

namespace varmel {

namespace {

QString summaryOf(const QList<ProviderStatus> &failures)
{
    if (failures.isEmpty())
        return {};
    if (failures.size() == 1)
        return ShownText::cut(failures.front().state.message);
    QStringList names;
    names.reserve(failures.size());
    for (const ProviderStatus &failure : failures)
        names.append(ShownText::cut(failure.name));
    return ShownText::cut(QString::number(failures.size()) + QStringLiteral(" providers failed: ")
                          + names.join(QStringLiteral(", ")));
}

// A letter, digit or mark continues a word: "Bay" is not named in
// "Bayside" or "eBay", nor "Cafe" in "Café".
bool continuesWord(QChar c)
{
    return c.isLetterOrNumber() || c.isMark();
}

// The text names `name` as a word or words of its own, anywhere in it: "Bay
// unreachable", "a web page (Bay at h)", never "Bayside" or "Down 12" for
// "Down 1".
bool namesWholly(const QString &text, const QString &name)
{
    for (qsizetype at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1)) {
        const qsizetype end = at + name.size();
        const bool startsWord = at == 0 || !continuesWord(text.at(at - 1));
        const bool endsWord = end == text.size() || !continuesWord(text.at(end));
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

} // namespace

QString ProviderFailureListModel::accessibleName(const QString &name, const QString &message)
{
    // What the row shows is what is heard: a name beyond the message's cut
    // is not said by it. A nameless provider has nothing to say first.
    const QString shownName = ShownText::cut(name);
    const QString shownMessage = ShownText::cut(message);
    if (shownName.isEmpty() || namesWholly(shownMessage, shownName))
        return shownMessage;
    return shownName + QStringLiteral(": ") + shownMessage;
}

int ProviderFailureListModel::nextMendable(int row, bool forward) const
{
    const int rows = count();
    const int start = row >= 0 && row < rows ? row : (forward ? -1 : rows);
    for (int step = 1; step <= rows; ++step) {
        const int candidate = ((forward ? start + step : start - step) % rows + rows) % rows;
        if (m_rows[candidate].offersSettings())
            return candidate;
    }
    return -1;
}

void ProviderFailureListModel::setStatuses(const QList<ProviderStatus> &statuses)
{
    QList<ProviderStatus> failures;
    for (const ProviderStatus &status : statuses) {
        if (status.state.kind == ProviderStatus::State::Kind::failed)
            failures.append(status);
    }
    replaceRows(m_rows, failures, [](const ProviderStatus &s) { return s.id; });

    const QString summary = summaryOf(m_rows);
    const bool offersSettings =
        std::any_of(m_rows.cbegin(), m_rows.cend(), [](const ProviderStatus &s) { return s.offersSettings(); });
    if (summary == m_summary && offersSettings == m_offersSettings)
        return;
    m_summary = summary;
    m_offersSettings = offersSettings;
    emit summaryChanged();
}

QVariant ProviderFailureListModel::data(const QModelIndex &index, int role) const
{
    const ProviderStatus *failure = row(index);
    if (!failure)
        return {};
    switch (role) {
    case IdRole: return uuidText(failure->id);
    case Qt::DisplayRole:
    case NameRole: return ShownText::cut(failure->name);
    case MessageRole: return ShownText::cut(failure->state.message);
    case OffersSettingsRole: return failure->offersSettings();
    case AccessibleNameRole: return accessibleName(failure->name, failure->state.message);
    }
    return {};
}

QHash<int, QByteArray> ProviderFailureListModel::roleNames() const
{
    return {{IdRole, "id"},
            {NameRole, "name"},
            {MessageRole, "message"},
            {OffersSettingsRole, "offersSettings"},
            {AccessibleNameRole, "accessibleName"}};
}

} // namespace varmel
