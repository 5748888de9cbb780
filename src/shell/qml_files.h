#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace varmel {

// Tells QML which views are built in, so a view another module has not
// built yet is left out instead of failing to load.
class QmlFiles : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // "qrc:/..." for a file in the program's resources, else empty.
    Q_INVOKABLE static QString url(const QString &resourcePath);
};

} // namespace varmel
