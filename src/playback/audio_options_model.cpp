/*
 * Builds the rows of the player's audio menu. AudioOption::displayName turns a track's language
 * code and title into one label. AudioOptionsModel serves the option list to views through named
 * roles and passes every text through ShownText::cut. setOptions replaces the whole list with a
 * model reset and clears the selection, so the selected row has to be set again afterwards.
 * setSelected stores the row and notifies only the rows whose selected flag changed.
 */
#include "playback/audio_options_model.h"

#include "providers/shown_text.h"

#include <QLocale>

namespace varmel {

QString AudioOption::displayName() const
{
    QString languageName;
    // "und" counts as no language, and a code that QLocale does not know is shown as given.
    if (!language.isEmpty() && language != u"und") {
        const QLocale::Language l = QLocale::codeToLanguage(language, QLocale::AnyLanguageCode);
        languageName = l == QLocale::AnyLanguage ? language : QLocale::languageToString(l);
    }
    // Title "Commentary" with "eng" gives "Commentary (English)". Title "English" with "eng" gives
    // just "English", with no repeat. Neither title nor language gives "Track 3" for track 3.
    if (!title.isEmpty() && !languageName.isEmpty() && title != languageName)
        return QStringLiteral("%1 (%2)").arg(title, languageName);
    if (!title.isEmpty())
        return title;
    if (!languageName.isEmpty())
        return languageName;
    return QStringLiteral("Track %1").arg(trackId);
}

int AudioOptionsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_options.size());
}

QVariant AudioOptionsModel::data(const QModelIndex &index, int role) const
{
    // Invalid and child indexes are refused, which keeps the at() below within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const AudioOption &o = m_options.at(index.row());
    switch (role) {
    case TrackIdRole: return o.trackId;
    // A file's or a stream's own words, as mpv reads them.
    case LanguageRole: return ShownText::cut(o.language);
    case TitleRole: return ShownText::cut(o.title);
    case Qt::DisplayRole:
    case DisplayNameRole: return ShownText::cut(o.displayName());
    case SelectedRole: return index.row() == m_selected;
    default: return {};
    }
}

QHash<int, QByteArray> AudioOptionsModel::roleNames() const
{
    return {{TrackIdRole, "trackId"},
            {LanguageRole, "language"},
            {TitleRole, "title"},
            {DisplayNameRole, "displayName"},
            {SelectedRole, "selected"}};
}

void AudioOptionsModel::setOptions(const QList<AudioOption> &options)
{
    // An equal list skips the reset, which would otherwise drop the selection and make views
    // rebuild every row.
    if (options == m_options)
        return;
    const bool countChanges = options.size() != m_options.size();
    beginResetModel();
    m_options = options;
    m_selected = -1;
    endResetModel();
    if (countChanges)
        emit countChanged();
}

void AudioOptionsModel::setSelected(int row)
{
    if (row == m_selected)
        return;
    const int old = m_selected;
    m_selected = row;
    // The row is not validated. Moving from -1 to 2 notifies only row 2, and a row outside the
    // list is stored but signals nothing.
    for (int r : {old, row})
        if (r >= 0 && r < m_options.size())
            emit dataChanged(index(r), index(r), {SelectedRole});
}

} // namespace varmel
