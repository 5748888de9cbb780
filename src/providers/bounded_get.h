#pragma once

#include "providers/cancellation.h"
#include "storage/net.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>

namespace varmel {

// The one GET of the catalogue and the indexes: httpGet within `timeout`
// without progress and `deadline` in all (however steadily a server
// trickles), ended at once by `cancel`. Past the deadline it fails as timed
// out, when cancelled as cancelled; an answer of any status comes back as
// httpGet returns it.
QCoro::Task<HttpAnswer> boundedGet(QUrl url, std::chrono::milliseconds timeout, std::chrono::milliseconds deadline,
                                   qint64 maxBytes, CancelToken cancel);

} // namespace varmel
