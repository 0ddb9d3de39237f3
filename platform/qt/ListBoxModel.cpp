/*
 * Feeds a Qt view from two vectors: the rows the view has been told of, and appended entries still
 * waiting. Flush moves the second behind the first, run by a zero timer or by Insert, Remove and
 * At before they use a row number. rowCount and data see flushed rows only, so the view never
 * reads a row it was not told of.
 */
#include "platform/qt/ListBoxModel.h"

#include <QTimer>

#include "platform/qt/QtText.h"

int ListBoxModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

namespace {

// Titles come from feeds: a line feed or a tab would break the row's
// layout, and other controls show as boxes. The entry itself keeps them.
QString Displayed(const CString& text) {
    QString shown = ToQString(text);
    for (QChar& c : shown) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            c = QLatin1Char(' ');
    }
    return shown;
}

}  // namespace

QVariant ListBoxModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return Displayed(m_rows[static_cast<size_t>(index.row())]);
    return {};
}

void ListBoxModel::Append(CString text) {
    m_pending.push_back(std::move(text));
    if (!m_flushQueued) {
        m_flushQueued = true;
        QTimer::singleShot(0, this, [this] { Flush(); });
    }
}

void ListBoxModel::Flush() {
    m_flushQueued = false;
    // Flush may have run ahead of the timer, which then finds nothing queued.
    if (m_pending.empty())
        return;
    int first = static_cast<int>(m_rows.size());
    // The last row is inclusive: 3 rows and 2 queued entries give 3 to 4.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(m_pending.size()) - 1);
    if (m_rows.empty()) {
        m_rows.swap(m_pending);
    } else {
        m_rows.insert(m_rows.end(), std::make_move_iterator(m_pending.begin()),
                      std::make_move_iterator(m_pending.end()));
        m_pending.clear();
    }
    endInsertRows();
}

void ListBoxModel::Insert(int row, CString text) {
    Flush();
    beginInsertRows(QModelIndex(), row, row);
    m_rows.insert(m_rows.begin() + row, std::move(text));
    endInsertRows();
}

void ListBoxModel::Remove(int row) {
    Flush();
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

void ListBoxModel::Clear() {
    m_pending.clear();
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

const CString& ListBoxModel::At(int row) {
    // Count includes queued entries, so row may name one that is not yet in m_rows.
    Flush();
    return m_rows[static_cast<size_t>(row)];
}
