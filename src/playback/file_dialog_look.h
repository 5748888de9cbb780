#pragma once

#include <QObject>
#include <QtQmlIntegration>

namespace varmel {

// Qt's own file dialog, shown where the desktop has none, in the window's
// look. Qt 6.4 draws its path bar on a plain white rectangle whatever the
// palette, under the palette's light text: the bar is given the palette's
// base, as every field of the window has, its separators between folder
// names a colour apart from it, and the dialog's body the same
// within a light edge, so it stands apart from the page as a menu does
// (the fallback draws it in the page's own colour, edge and all). Its
// listing also takes the name filter in any case, so "*.torrent" lists
// FILM.TORRENT. A desktop's own dialog is left as it is.
class FileDialogLook : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // For a FileDialog that has just been shown.
    Q_INVOKABLE static void dress(QObject *dialog);
};

} // namespace varmel
