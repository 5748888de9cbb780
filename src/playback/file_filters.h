#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQmlIntegration>

namespace varmel {

// Name filters for the file dialogs. The desktop's own choosers (GTK's, the
// portal's) show only a filter's label and match its patterns case by case,
// so for them each letter of an extension becomes a choice of both cases.
// Qt's own dialog, shown where the desktop has none, shows the patterns as
// they stand and lists files of any case once dressed (FileDialogLook), so
// for it the patterns read as a user writes them.
class FileFilters : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The filter for the dialogs this process shows: `plain`, or `anyCase`
    // where the desktop's own choosers show them.
    Q_INVOKABLE static QString nameFilter(const QString &label, const QStringList &extensions);
    // "Subtitles (*.srt *.vtt)" for ("Subtitles", ["srt", "vtt"]).
    static QString plain(const QString &label, const QStringList &extensions);
    // "Subtitles (*.[sS][rR][tT] *.[vV][tT][tT])" for ("Subtitles", ["srt", "vtt"]).
    static QString anyCase(const QString &label, const QStringList &extensions);

    // Told once at start, from the platform theme Qt loads; Qt's own dialog
    // until then.
    static void setDesktopChoosers(bool desktop);
};

} // namespace varmel
