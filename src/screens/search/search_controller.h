#pragma once

#include "providers/latest_load.h"
#include "screens/catalogue/media_item_list_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace varmel {

// The catalogue Search screen's state: the query, the running search and
// its outcome.
class SearchController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY searchingChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY searchErrorChanged)
    Q_PROPERTY(QString searchError READ searchErrorText NOTIFY searchErrorChanged)
    Q_PROPERTY(varmel::MediaItemListModel *results READ resultsModel CONSTANT)

public:
    explicit SearchController(QObject *parent = nullptr);

    QString searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString &query);
    bool searching() const { return m_searching; }
    const std::optional<QString> &searchError() const { return m_searchError; }
    bool hasError() const { return m_searchError.has_value(); }
    // As shown, cut: it may quote the catalogue's answer.
    QString searchErrorText() const;
    const QList<MediaItem> &searchResults() const { return m_results->items(); }
    MediaItemListModel *resultsModel() const { return m_results; }

    // Searches for the trimmed query; a blank one changes nothing. A later
    // search supersedes an earlier one, whose answer is dropped.
    QCoro::Task<> runSearch();
    Q_INVOKABLE void requestSearch();
    // Takes the text as the query as it is and searches for it.
    Q_INVOKABLE void searchFor(const QString &query);

signals:
    void searchQueryChanged();
    void searchingChanged();
    void searchErrorChanged();

private:
    void setSearching(bool searching);
    void setSearchError(const std::optional<QString> &error);

    QString m_searchQuery;
    bool m_searching = false;
    std::optional<QString> m_searchError;
    LatestLoad m_load;
    MediaItemListModel *m_results;
};

} // namespace varmel
