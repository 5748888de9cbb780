#include "screens/catalogue/catalogue_search.h"

#include "providers/archive_org_provider.h"
#include "providers/provider_error.h"

namespace varmel {

QCoro::Task<CatalogueAnswer> searchCatalogue(std::optional<QString> text, std::optional<QString> extra, QString sort,
                                             int rows)
{
    CatalogueAnswer answer;
    try {
        answer.items = co_await ArchiveOrgProvider().search(std::move(text), std::move(extra), std::move(sort), rows, 1);
    } catch (...) {
        answer.error = errorDescription(std::current_exception());
    }
    co_return answer;
}

} // namespace varmel
