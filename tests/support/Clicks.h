#pragma once

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QListView>
#include <QTest>

#include "platform/Dialog.h"
#include "platform/qt/Widget.h"

// What a user's mouse does to a dialog's controls.
inline void ClickControl(CDialog& dlg, int id) {
    QTest::mouseClick(WidgetOf(dlg.GetDlgItem(id)), Qt::LeftButton);
}

inline QPoint EntryCenter(QListView* view, int row) {
    // Let queued appends and the layout reach the view first, as they do
    // before any user can click.
    QCoreApplication::processEvents();
    view->scrollTo(view->model()->index(row, 0));
    return view->visualRect(view->model()->index(row, 0)).center();
}

inline void ClickEntry(CDialog& dlg, int listId, int row) {
    auto* view = qobject_cast<QListView*>(WidgetOf(dlg.GetDlgItem(listId)));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, EntryCenter(view, row));
}

inline void DoubleClickEntry(CDialog& dlg, int listId, int row) {
    auto* view = qobject_cast<QListView*>(WidgetOf(dlg.GetDlgItem(listId)));
    QPoint at = EntryCenter(view, row);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

// Drops a combo box's list down and clicks the item at `index`, as a user
// picks one.
inline void ChooseItem(CDialog& dlg, int comboId, int index) {
    auto* combo = qobject_cast<QComboBox*>(WidgetOf(dlg.GetDlgItem(comboId)));
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    QCoreApplication::processEvents();
    QPoint at = view->visualRect(view->model()->index(index, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
}
