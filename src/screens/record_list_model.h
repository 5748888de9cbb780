#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include <algorithm>

namespace varmel {

// Base of the thin list models that show a list of plain records to QML.
// A new list replaces the old one with the smallest change the views can
// follow: rows whose key stays in place are updated in place, one run of
// inserted or removed rows is inserted or removed, and only a reshuffle
// resets the model (which costs the views their scroll position).
class RecordListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by the application")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : count(); }
    virtual int count() const = 0;

signals:
    void countChanged();

protected:
    template <typename T, typename Key, typename Same>
    void replaceRows(QList<T> &rows, const QList<T> &next, Key key, Same same)
    {
        const qsizetype oldSize = rows.size();
        const qsizetype newSize = next.size();
        qsizetype prefix = 0;
        while (prefix < oldSize && prefix < newSize && key(rows[prefix]) == key(next[prefix]))
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < oldSize - prefix && suffix < newSize - prefix
               && key(rows[oldSize - 1 - suffix]) == key(next[newSize - 1 - suffix]))
            ++suffix;

        const qsizetype removed = oldSize - prefix - suffix;
        const qsizetype inserted = newSize - prefix - suffix;
        if (removed > 0 && inserted > 0) {
            beginResetModel();
            rows = next;
            endResetModel();
        } else {
            if (removed > 0) {
                beginRemoveRows({}, int(prefix), int(prefix + removed - 1));
                rows.remove(prefix, removed);
                endRemoveRows();
            } else if (inserted > 0) {
                beginInsertRows({}, int(prefix), int(prefix + inserted - 1));
                rows.insert(prefix, inserted, T{});
                std::copy(next.begin() + prefix, next.begin() + prefix + inserted, rows.begin() + prefix);
                endInsertRows();
            }
            for (qsizetype i = 0; i < rows.size(); ++i) {
                if (!same(rows[i], next[i])) {
                    rows[i] = next[i];
                    emit dataChanged(index(int(i)), index(int(i)));
                }
            }
        }
        if (oldSize != newSize)
            emit countChanged();
    }

    template <typename T, typename Key>
    void replaceRows(QList<T> &rows, const QList<T> &next, Key key)
    {
        replaceRows(rows, next, key, [](const T &a, const T &b) { return a == b; });
    }

    bool validRow(const QModelIndex &index) const
    {
        return index.isValid() && !index.parent().isValid() && index.row() >= 0 && index.row() < count();
    }
};

// A list model over a copy of a list of records of one type.
template <typename T>
class RecordListModelOf : public RecordListModel {
public:
    using RecordListModel::RecordListModel;

    const QList<T> &rows() const { return m_rows; }
    int count() const override { return int(m_rows.size()); }

protected:
    // The record of a valid index, else none.
    const T *row(const QModelIndex &index) const { return validRow(index) ? &m_rows[index.row()] : nullptr; }

    QList<T> m_rows;
};

} // namespace varmel
