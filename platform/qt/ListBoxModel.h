#pragma once

#include <QAbstractListModel>
#include <vector>

#include "platform/CString.h"

// The entries of a list box, shown with control characters as spaces and
// kept as they were given. Appends wait in a queue until something reads
// the list or the event loop comes round, and then arrive as one insertion,
// so that filling a long list costs one layout and one accessibility event.
class ListBoxModel : public QAbstractListModel {
public:
    explicit ListBoxModel(QObject* parent) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void Append(CString text);
    void Insert(int row, CString text);
    void Remove(int row);
    void Clear();
    // Brings queued appends into the model.
    void Flush();
    int Count() const { return static_cast<int>(m_rows.size() + m_pending.size()); }
    const CString& At(int row);

    // Set while the program itself changes the list or its selection, so that
    // only the user's changes reach the dialog as SelChange.
    int quiet = 0;

private:
    std::vector<CString> m_rows;
    std::vector<CString> m_pending;
    bool m_flushQueued = false;
};
