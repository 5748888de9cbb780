#pragma once

#include <QObject>
#include <QPointer>

namespace varmel {

// Points a screen controller's service field at `service`, dropping the
// controller's connections to the previous one. False when the field held
// that service already, so the caller has nothing to redo.
template <typename T>
bool rebindService(QPointer<T> &field, T *service, QObject *controller)
{
    if (field == service)
        return false;
    if (field)
        QObject::disconnect(field, nullptr, controller, nullptr);
    field = service;
    return true;
}

} // namespace varmel
