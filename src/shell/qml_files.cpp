/*
 * Gives a qrc URL for a resource path only when that resource exists, else an empty string.
 */
#include "shell/qml_files.h"

#include <QFileInfo>

namespace varmel {

QString QmlFiles::url(const QString &resourcePath)
{
    const QString path = resourcePath.startsWith(u':') ? resourcePath : QStringLiteral(":") + resourcePath;
    return QFileInfo::exists(path) ? QStringLiteral("qrc") + path : QString();
}

} // namespace varmel
