#pragma once

#include "providers/cancellation.h"
#include "storage/records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace varmel {

// A searchable provider: its configuration and one asynchronous search.
// search() may throw any error of the provider layer (ProviderError,
// NetError, UrlError, TorznabError, ...). It runs on the thread that calls
// it; `cancel` is set when the search that asked is superseded.
class TorrentSearchProvider {
public:
    virtual ~TorrentSearchProvider() = default;
    virtual ProviderConfig config() const = 0;
    virtual QCoro::Task<QList<TorrentResult>> search(QString query, CancelToken cancel) = 0;
};

using TorrentSearchProviderPtr = std::shared_ptr<TorrentSearchProvider>;

} // namespace varmel
