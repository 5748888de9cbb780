/*
 * Lists one film's quality variants for a play cell's menu; setVariants swaps the whole list in
 * with a model reset, and each row shows one label built by ResultTexts::variantLabel.
 */
#include "screens/torrent_search/quality_variant_model.h"

#include "providers/shown_text.h"
#include "screens/torrent_search/result_texts.h"

namespace varmel {

void QualityVariantListModel::setVariants(const QList<TorrentResult> &variants)
{
    beginResetModel();
    m_variants = variants;
    endResetModel();
}

int QualityVariantListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_variants.size());
}

QVariant QualityVariantListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Only the label role answers; any other role gives an empty value.
    return role == LabelRole ? QVariant(ShownText::cut(ResultTexts::variantLabel(m_variants[index.row()]))) : QVariant();
}

QHash<int, QByteArray> QualityVariantListModel::roleNames() const
{
    return {{LabelRole, "label"}};
}

} // namespace varmel
