#pragma once

#include <QLoggingCategory>

namespace varmel {

// Messages of the storage layer ("varmel.storage").
Q_DECLARE_LOGGING_CATEGORY(lcStorage)

} // namespace varmel
