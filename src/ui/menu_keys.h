#pragma once

#include <QList>
#include <QObject>
#include <QtQmlIntegration>

namespace varmel {

// Where the keys that Qt's menu leaves alone move its highlight: Home and
// End to the first and last row, PageUp and PageDown by the rows the menu
// shows at once. Rows that cannot be highlighted (separators, inactive or
// hidden items) are passed over, as the menu's own Up and Down pass them.
namespace MenuKeys {

// The rows a page key moves by: those a view of `viewHeight` shows whole at
// once, at least one.
int pageRows(double viewHeight, double rowHeight);

// The row `key` highlights, from row `current` (-1: none) among rows of
// which `navigable` tells which can be highlighted; -1 when the key is not
// one of these four or no row can be highlighted. With nothing highlighted
// the page keys count from just above the first row.
int target(int key, int current, const QList<bool> &navigable, int pageRows);

} // namespace MenuKeys

// MenuKeys for the menus' QML.
class MenuNavigation : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static int pageRows(double viewHeight, double rowHeight)
    {
        return MenuKeys::pageRows(viewHeight, rowHeight);
    }
    Q_INVOKABLE static int target(int key, int current, const QList<bool> &navigable, int pageRows)
    {
        return MenuKeys::target(key, current, navigable, pageRows);
    }
};

} // namespace varmel
