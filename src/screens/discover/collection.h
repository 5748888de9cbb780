#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

namespace varmel {

// One Discover collection: a catalogue filter with a name. Identity is `id`;
// equality and hash take all three fields.
struct Collection {
    QString id;
    QString title;
    QString query;  // a complete catalogue filter expression

    bool operator==(const Collection &) const = default;
};

inline size_t qHash(const Collection &c, size_t seed = 0) noexcept
{
    return qHashMulti(seed, c.id, c.title, c.query);
}

// The eight collections of the Discover screen, in the order it shows them.
const QList<Collection> &discoverCollections();

} // namespace varmel
