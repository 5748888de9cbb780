#include "screens/catalogue/catalogue.h"

#include "storage/net.h"

#include <QUrl>

namespace varmel {

QString Catalogue::displayName()
{
    return QString::fromLatin1(kCatalogueDisplayName);
}

QString Catalogue::host()
{
    return QUrl(catalogueRoot()).host();
}

} // namespace varmel
