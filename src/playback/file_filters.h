#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQmlIntegration>

namespace varmel {

// Name filters for the file dialogs. Dialogs on Linux match a filter's
// patterns case by case, so "*.torrent" would hide FILM.TORRENT: each
// letter of an extension becomes a choice of both cases.
class FileFilters : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // "Subtitles (*.[sS][rR][tT] *.[vV][tT][tT])" for ("Subtitles", ["srt", "vtt"]).
    Q_INVOKABLE static QString anyCase(const QString &label, const QStringList &extensions);
};

} // namespace varmel
