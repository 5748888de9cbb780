#include "screens/discover/collection.h"

namespace varmel {

const QList<Collection> &discoverCollections()
{
    static const QList<Collection> collections{
        {QStringLiteral("feature_films"), QStringLiteral("Feature Films"), QStringLiteral("collection:(feature_films)")},
        {QStringLiteral("silent"), QStringLiteral("Silent Films"), QStringLiteral("collection:(silent_films)")},
        {QStringLiteral("noir"), QStringLiteral("Film Noir"), QStringLiteral("collection:(film_noir)")},
        {QStringLiteral("scifi"), QStringLiteral("Sci-Fi & Horror"), QStringLiteral("collection:(SciFi_Horror)")},
        {QStringLiteral("classic_tv"), QStringLiteral("Classic TV"), QStringLiteral("collection:(classic_tv)")},
        {QStringLiteral("animation"), QStringLiteral("Animation"), QStringLiteral("collection:(animationandcartoons)")},
        // The catalogue's collection of the Prelinger film archive.
        {QStringLiteral("prelinger"), QStringLiteral("Prelinger Archives"), QStringLiteral("collection:(prelinger)")},
        {QStringLiteral("comedy"), QStringLiteral("Comedy"), QStringLiteral("collection:(comedy_films)")},
    };
    return collections;
}

} // namespace varmel
