#include "playback/file_dialog_look.h"

#include <QColor>
#include <QQuickItem>
#include <QWindow>

namespace varmel {

namespace {

// Class names of Qt Quick Dialogs' own implementation (Qt 6.4); under
// another layout nothing is found and nothing is changed.
constexpr const char *kDialogClass = "QQuickFileDialogImpl";
constexpr const char *kPathBarClass = "QQuickFolderBreadcrumbBar";

QQuickItem *itemProperty(const QObject *object, const char *name)
{
    return object ? object->property(name).value<QQuickItem *>() : nullptr;
}

QQuickItem *findItem(QQuickItem *root, const char *className)
{
    if (!root)
        return nullptr;
    if (root->inherits(className))
        return root;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, className))
            return found;
    }
    return nullptr;
}

QColor paletteColor(const QObject *control, const char *role)
{
    const auto *palette = control->property("palette").value<QObject *>();
    return palette ? palette->property(role).value<QColor>() : QColor();
}

void paint(QObject *target, const char *property, const QColor &color)
{
    if (target && color.isValid())
        target->setProperty(property, color);
}

void paint(QObject *target, const QColor &color)
{
    paint(target, "color", color);
}

void dressDialog(QObject *dialog)
{
    // The body on the fields' colour within a light edge, set apart from
    // the page under it as the window's menus are.
    if (QQuickItem *body = itemProperty(dialog, "background")) {
        paint(body, paletteColor(dialog, "base"));
        paint(body->property("border").value<QObject *>(), paletteColor(dialog, "light"));
    }
    if (QQuickItem *bar = findItem(itemProperty(dialog, "header"), kPathBarClass)) {
        paint(itemProperty(bar, "background"), paletteColor(bar, "base"));
        // The separators between folder names, made afresh on every move,
        // and the bar's edge are drawn in the bar's button colour, which the
        // window gives its fields as well: on the bar they took its own
        // colour and vanished, so "Sub Folder" read as one name. They take
        // the placeholders' quiet colour, clear of both the bar and the names.
        if (auto *palette = bar->property("palette").value<QObject *>())
            paint(palette, "button", paletteColor(bar, "placeholderText"));
    }
    if (QQuickItem *list = itemProperty(dialog, "contentItem")) {
        auto *folder = list->property("model").value<QObject *>();
        if (folder && folder->property("caseSensitive").toBool()) {
            folder->setProperty("caseSensitive", false);
            // Qt 6.4's folder model can lose the new reading a filter change
            // asks for: it wakes its reader without marking the folder stale,
            // and a reading that just ended goes back to sleep, leaving the
            // list as the old rule made it. A change of sort order marks it
            // stale, so the folder is always read again under the new rule.
            const bool reversed = folder->property("sortReversed").toBool();
            folder->setProperty("sortReversed", !reversed);
            folder->setProperty("sortReversed", reversed);
        }
    }
}

} // namespace

void FileDialogLook::dress(QObject *dialog)
{
    if (!dialog)
        return;
    // Qt's dialog hangs below the FileDialog until it is first shown, and
    // below the window from then on.
    QList<QObject *> candidates = dialog->findChildren<QObject *>();
    if (auto *window = dialog->property("parentWindow").value<QWindow *>())
        candidates += window->children();
    for (QObject *candidate : std::as_const(candidates)) {
        if (candidate->inherits(kDialogClass))
            dressDialog(candidate);
    }
}

} // namespace varmel
