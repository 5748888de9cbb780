.pragma library

// Finding items in a tree of Qt Quick items, for tests that look inside
// controls they did not make (Qt's own dialogs, a list's header).

// The first item below `root`, depth first, for which `predicate` holds.
function findItem(root, predicate) {
    if (!root)
        return null
    if (predicate(root))
        return root
    for (let i = 0; i < root.children.length; ++i) {
        const found = findItem(root.children[i], predicate)
        if (found)
            return found
    }
    return null
}
