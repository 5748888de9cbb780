#pragma once

#include "playback/stream_types.h"
#include "screens/torrent_search/results_arrangement.h"
#include "storage/records.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <vector>

namespace varmel {

// The torrent search results as the table shows them: the filtered rows in
// the chosen sort order, one column per field, with the row selection. The
// screen hands it every result list the aggregator publishes; the filters and
// the sort order start from their initial values with each model, as the
// screen's own state does.
class TorrentResultsModel : public QAbstractTableModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the torrent search screen")
    Q_PROPERTY(QString resolution READ resolution WRITE setResolution NOTIFY filtersChanged)
    Q_PROPERTY(QString format READ format WRITE setFormat NOTIFY filtersChanged)
    Q_PROPERTY(int maxSizeGB READ maxSizeGB WRITE setMaxSizeGB NOTIFY filtersChanged)
    Q_PROPERTY(QStringList resolutionChoices READ resolutionChoices CONSTANT)
    Q_PROPERTY(QStringList formatChoices READ formatChoices CONSTANT)
    Q_PROPERTY(int resolutionIndex READ resolutionIndex WRITE setResolutionIndex NOTIFY filtersChanged)
    Q_PROPERTY(int formatIndex READ formatIndex WRITE setFormatIndex NOTIFY filtersChanged)
    Q_PROPERTY(QStringList maxSizeLabels READ maxSizeLabels CONSTANT)
    Q_PROPERTY(int maxSizeIndex READ maxSizeIndex WRITE setMaxSizeIndex NOTIFY filtersChanged)
    Q_PROPERTY(int sortColumn READ sortColumn NOTIFY sortOrderChanged)
    Q_PROPERTY(bool sortAscending READ sortAscending NOTIFY sortOrderChanged)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY rowsArranged)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY rowsArranged)
    Q_PROPERTY(QString countText READ countText NOTIFY rowsArranged)

public:
    enum Column { PlayColumn, TitleColumn, SizeColumn, SeedsColumn, PeersColumn,
                  QualityColumn, FormatColumn, SourceColumn, MenuColumn, ColumnCount };
    Q_ENUM(Column)

    enum Role {
        SubtitleRole = Qt::UserRole + 1, // the title cell's licence line
        SeedsPositiveRole,
        SelectedRole,
        ResultIdRole,
        PlayableRole,
        CatalogueOnlyRole,
        HasVariantsRole,
        HasMagnetRole,
        HasTorrentFileRole,
        HasPageRole,
        HasInfoHashRole,
        HasCatalogueRole,
        RowStateRole,   // "idle", "starting", "playing" or "failed"
        RowMessageRole, // the failure message of a failed row
        PlayHelpRole,   // the play button's tooltip
        RowKeyRole,     // the key of the row's state: info hash, else id
    };
    Q_ENUM(Role)

    explicit TorrentResultsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The aggregator's merged list, in its order.
    void setResults(const QList<TorrentResult> &results);
    const QList<TorrentResult> &results() const { return m_results; }
    // The result shown in a row; the row must exist.
    const TorrentResult &resultAt(int row) const;

    QString resolution() const { return m_filters.resolution; }
    void setResolution(const QString &resolution);
    QString format() const { return m_filters.format; }
    void setFormat(const QString &format);
    int maxSizeGB() const { return m_filters.maxSizeGB; }
    void setMaxSizeGB(int gigabytes);
    QStringList resolutionChoices() const { return ResultsArrangement::kResolutionChoices; }
    QStringList formatChoices() const { return ResultsArrangement::kFormatChoices; }
    int resolutionIndex() const { return int(ResultsArrangement::kResolutionChoices.indexOf(resolution())); }
    void setResolutionIndex(int index);
    int formatIndex() const { return int(ResultsArrangement::kFormatChoices.indexOf(format())); }
    void setFormatIndex(int index);
    // "Any", "≤ 1 GB", ... for the choices of ResultsArrangement::kMaxSizeChoices.
    static QStringList maxSizeLabels();
    int maxSizeIndex() const;
    void setMaxSizeIndex(int index);
    // Hidden names stay hidden for later result lists.
    const QSet<QString> &hiddenSources() const { return m_filters.hiddenSources; }
    void setSourceShown(const QString &name, bool shown);

    const ResultsArrangement::SortOrder &sortOrder() const { return m_order; }
    // The leading comparator's column; -1 when the order is empty.
    int sortColumn() const;
    bool sortAscending() const;
    // A click on a header: sorts by that column, reversing on a second click.
    // Columns that do not sort ignore it.
    Q_INVOKABLE void sortByColumn(int column);
    Q_INVOKABLE bool isSortable(int column) const;
    // The header's text of a column ("Title", "Size", ...; empty for the play and menu columns).
    Q_INVOKABLE QString columnTitle(int column) const;
    // Fixed widths of the columns; 0 for Title, which takes the width left over.
    Q_INVOKABLE int columnWidth(int column) const;
    // The widths the columns are drawn at in a table `tableWidth` wide: the
    // fixed ones while Title keeps a readable width; in a narrower table the
    // others give up what they can spare (down to what their texts need) so
    // Title keeps as much as it can.
    static std::array<int, ColumnCount> columnWidths(int tableWidth);
    Q_INVOKABLE int shownColumnWidth(int column, int tableWidth) const;

    int totalCount() const { return int(m_results.size()); }
    int shownCount() const { return int(m_rows.size()); }
    QString countText() const;

    // The coordinator's row states, keyed by row key (info hash, else id).
    void setRowStates(const QHash<QString, RowState> &states);
    RowState rowState(const TorrentResult &result) const;

    // A click on a row: it alone becomes the selection, or with `toggle`
    // (Ctrl-click) it joins or leaves it.
    Q_INVOKABLE void select(int row, bool toggle = false);
    // The row the primary action (double-click, Return) plays: the first
    // shown row holding a selected identifier; -1 when none is shown.
    Q_INVOKABLE int activationRow() const;
    const QSet<QString> &selection() const { return m_selection; }

signals:
    void filtersChanged();
    void sortOrderChanged();
    // After every change of the shown rows (results, filters or order).
    void rowsArranged();

private:
    void rearrange();
    QString cellText(size_t source, int column) const;

    QList<TorrentResult> m_results;
    std::vector<ResultsArrangement::RowFacts> m_facts;
    bool m_titlesRanked = false; // ranks are filled on the first sort that needs them
    bool m_sourcesRanked = false;
    QHash<QString, int> m_variantCounts; // base title -> results sharing it
    ResultsArrangement::Filters m_filters;
    ResultsArrangement::SortOrder m_order = ResultsArrangement::kInitialOrder;
    std::vector<int> m_rows; // indices into m_results, in display order
    QSet<QString> m_selection; // result ids
    QHash<QString, RowState> m_rowStates;
};

} // namespace varmel
