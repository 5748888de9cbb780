#pragma once

#include "storage/records.h"

#include <QString>
#include <QStringList>

namespace varmel::ProviderTexts {

// The kind's label in a row's caption and in the add sheet's type picker.
QString kindLabel(ProviderKind kind);
// The four labels in declaration order.
QStringList kindLabels();

// "<kind label> · <address>" or "<kind label> · no address set"; the
// catalogue kind has its label alone. The API key never shows in it.
QString caption(const ProviderConfig &config);

} // namespace varmel::ProviderTexts
