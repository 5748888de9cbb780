/*
 * Finds the launch command in a desktop entry's text and turns it into an argument list for
 * opening one URL. execLine takes the first Exec key inside the [Desktop Entry] group and undoes
 * the string escapes. execArguments then splits that command into words, honouring double quotes
 * and backslashes, and expands the URL and file field codes. When no code asks for the URL, it is
 * appended as the last argument.
 */
#include "shell/desktop_entry.h"

#include <optional>

namespace varmel::DesktopEntry {

namespace {

const QString kEntryGroup = QStringLiteral("[Desktop Entry]");
const QString kExecKey = QStringLiteral("Exec");

QString unescapeString(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A lone backslash at the end of the text is kept as written.
        if (c != u'\\' || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out += u' '; break;
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case 'r': out += u'\r'; break;
        case '\\': out += u'\\'; break;
        // Anything else (the Exec line's own \" \` \$) stays for the
        // argument splitter.
        default: out += c; out += next; break;
        }
    }
    return out;
}

struct Word {
    QString text;
    // Set when any part of the word was in double quotes, which stops field-code expansion for the
    // whole word.
    bool quoted = false;
};

std::optional<QList<Word>> splitWords(const QString &exec)
{
    QList<Word> words;
    Word word;
    bool inWord = false;
    bool inQuotes = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        // Inside quotes only a backslash before ", `, $ or another backslash escapes; any other
        // backslash stays literal.
        if (inQuotes) {
            if (c == u'"') {
                inQuotes = false;
            } else if (c == u'\\' && i + 1 < exec.size()
                       && QStringView(u"\"`$\\").contains(exec.at(i + 1))) {
                word.text += exec.at(++i);
            } else {
                word.text += c;
            }
            continue;
        }
        // Whitespace outside quotes ends a word; "" still yields an empty word because inWord was
        // set by the quote.
        if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inWord)
                words.append(word);
            word = {};
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == u'"') {
            inQuotes = true;
            word.quoted = true;
        } else if (c == u'\\' && i + 1 < exec.size()) {
            word.text += exec.at(++i);
        } else {
            word.text += c;
        }
    }
    // An unclosed quote rejects the whole command, so execArguments returns an empty list.
    if (inQuotes)
        return std::nullopt;
    if (inWord)
        words.append(word);
    return words;
}

} // namespace

QString execLine(const QString &entryText)
{
    bool inEntry = false;
    for (const QString &rawLine : entryText.split(u'\n')) {
        const QString line = rawLine.trimmed();
        // Every group header switches the state, so an Exec key under any other group is skipped.
        if (line.startsWith(u'[')) {
            inEntry = line == kEntryGroup;
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // equals > 0 skips lines that begin with '='; "Exec = app %u" matches after trimming.
        if (equals > 0 && line.left(equals).trimmed() == kExecKey)
            return unescapeString(line.mid(equals + 1).trimmed());
    }
    return {};
}

QStringList execArguments(const QString &exec, const QUrl &url)
{
    const std::optional<QList<Word>> words = splitWords(exec);
    if (!words || words->isEmpty())
        return {};
    const QString urlText = url.toString(QUrl::FullyEncoded);
    // %f and %F give a local path for file URLs and the URL text otherwise.
    const QString fileText = url.isLocalFile() ? url.toLocalFile() : urlText;
    QStringList arguments;
    bool urlGiven = false;
    for (const Word &word : *words) {
        // Field codes are not expanded inside quotes.
        if (word.quoted || arguments.isEmpty()) {
            arguments.append(word.text);
            continue;
        }
        QString expanded;
        bool hadCode = false;
        for (qsizetype i = 0; i < word.text.size(); ++i) {
            const QChar c = word.text.at(i);
            // A '%' at the word's end is kept as text.
            if (c != u'%' || i + 1 >= word.text.size()) {
                expanded += c;
                continue;
            }
            const QChar code = word.text.at(++i);
            if (code == u'%') {
                expanded += u'%';
                continue;
            }
            hadCode = true;
            if (code == u'u' || code == u'U') {
                expanded += urlText;
                urlGiven = true;
            } else if (code == u'f' || code == u'F') {
                expanded += fileText;
                urlGiven = true;
            }
        }
        // A word that was only a dropped code (%i, %c, %k) goes.
        if (!expanded.isEmpty() || !hadCode)
            arguments.append(expanded);
    }
    // For example "app --new" becomes "app", "--new" and the URL, while "app %U" becomes "app" and
    // the URL alone.
    if (!urlGiven)
        arguments.append(urlText);
    return arguments;
}

} // namespace varmel::DesktopEntry
