#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace varmel {

// The catalogue service's display name and host, the two fixed texts the
// views put inside their own ("Popular on <name> This Week").
class Catalogue : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString host READ host CONSTANT)

public:
    using QObject::QObject;

    static QString displayName();
    // The host of the catalogue root in use (a local stub's under tests).
    static QString host();
};

} // namespace varmel
