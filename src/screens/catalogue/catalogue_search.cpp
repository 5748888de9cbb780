#include "screens/catalogue/catalogue_search.h"

#include "providers/archive_org_provider.h"
#include "providers/provider_error.h"

namespace varmel {

QCoro::Task<CatalogueAnswer> searchCatalogue(std::optional<QString> text, std::optional<QString> extra, QString sort,
                                             int rows, CancelToken cancel)
{
    CatalogueAnswer answer;
    // A named provider and task: no temporary lives across the wait.
    const ArchiveOrgProvider catalogue;
    QCoro::Task<QList<MediaItem>> searching =
        catalogue.search(std::move(text), std::move(extra), std::move(sort), rows, 1, std::move(cancel));
    try {
        answer.items = co_await std::move(searching);
    } catch (...) {
        answer.error = errorDescription(std::current_exception());
    }
    co_return answer;
}

} // namespace varmel
