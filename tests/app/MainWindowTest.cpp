/*
 * Runs the main dialog against a temporary data folder that holds a one-feed list, and checks its
 * controls, its keys, the ways it ends and its status line. Tests that only look at the window
 * call Create() and read the controls from outside. Tests about ending first register a handler
 * with the modal answerer and then call DoModal(), which comes back only once the handler has
 * ended the dialog. Control() leads from a control's id to its Qt widget, so one control can be
 * checked both through the dialog's calls and through Qt. Comparing a Snapshot() from before with
 * one from after shows whether a run touched the folder.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <map>
#include <thread>

#include "app/QuillonApp.h"
#include "app/QuillonDlg.h"
#include "platform/DialogTemplate.h"
#include "platform/qt/Widget.h"
#include "res/resource.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/TempDataFolder.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;

namespace {

// Every file under the folder with its content and time stamp.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Snapshot(
    const TempDataFolder& data) {
    // Keys are paths relative to the folder, so two snapshots can be compared with ==. The time
    // stamp makes a rewrite with the same bytes count as a change.
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(data.Path())) {
        // Folders are left out, so creating an empty one does not show up as a difference.
        if (!entry.is_regular_file())
            continue;
        std::string rel = fs::relative(entry.path(), data.Path()).string();
        files[rel] = {data.Read(rel), entry.last_write_time()};
    }
    return files;
}

class MainWindow : public ::testing::Test {
protected:
    // The first line is the maximum size and the next one a feed, which is why the tests expect
    // "120" in the Max Size field and one row in the feed list.
    void SetUp() override { data.Write("podcast/podcast.txt", "120\nhttp://a.test/feed\n"); }

    QWidget* Control(CDialog& dlg, int id) {
        CWnd* item = dlg.GetDlgItem(id);
        // An id the dialog does not have gives null. Tests that use the result at once rely on the
        // id being there.
        return item ? WidgetOf(item) : nullptr;
    }

    // GoogleTest builds a new fixture for each test, so neither the folder nor the record of modal
    // runs carries over to the next one.
    TempDataFolder data;
    ModalAnswerer modal;
};

TEST_F(MainWindow, ControlsStartInTheirStates) {
    CQuillonDlg dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.GetWindowText(), CString("Quillon"));

    struct Expect {
        int id;
        const char* text;
        bool visible;
        bool enabled;
        const char* accessibleName;
    };
    const Expect controls[] = {
        {IDC_PODCAST, "podcast", true, true, "podcast"},
        {IDC_STATUS, "", true, false, "Status"},
        {IDC_FEED_URL, "", true, true, "Feed URL"},
        {IDC_FEED_LIST, "", true, true, "Feed list"},
        {IDC_ADD_FEED, "+", true, true, "Add feed"},
        {IDC_REMOVE_FEED, "-", true, true, "Remove feed"},
        {IDC_STOP, "STOP", false, true, "STOP"},
        {IDC_MAX_SIZE, "120", true, true, "Max Size"},
        {IDC_EPISODE_LIST, "", true, true, "Episode list"},
        {IDC_OFFLINE, "Offline", true, true, "Offline"},
        {IDC_DIRECTORY, "|_|", true, true, "Podcast directory"},
        {IDC_SHARE, "I Share", true, true, "I Share"},
    };
    for (const Expect& c : controls) {
        SCOPED_TRACE(c.id);
        CWnd* item = dlg.GetDlgItem(c.id);
        ASSERT_NE(item, nullptr);
        // The texts of the two lists are not compared; their rows are counted after the loop.
        if (c.id != IDC_FEED_LIST && c.id != IDC_EPISODE_LIST) {
            EXPECT_EQ(item->GetWindowText().ToUtf8(), c.text);
        }
        EXPECT_EQ(item->IsWindowVisible() != FALSE, c.visible);
        EXPECT_EQ(item->IsWindowEnabled() != FALSE, c.enabled);
        EXPECT_EQ(WidgetOf(item)->accessibleName().toStdString(), c.accessibleName);
        // A button whose caption differs from its accessible name must offer that name as its tool
        // tip: "+" needs "Add feed", while "STOP" is skipped because the two are equal. The
        // std::string makes this compare characters rather than pointers.
        if (qobject_cast<QAbstractButton*>(WidgetOf(item)) &&
            std::string(c.text) != c.accessibleName) {
            EXPECT_EQ(WidgetOf(item)->toolTip().toStdString(), c.accessibleName);
        }
    }
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_OFFLINE), 0u);
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_SHARE), 1u);
    EXPECT_EQ(dlg.GetListBox(IDC_FEED_LIST)->GetCount(), 1);
    // -1 means no selection: the feed is listed but not picked at the start.
    EXPECT_EQ(dlg.GetListBox(IDC_FEED_LIST)->GetCurSel(), -1);
    EXPECT_EQ(dlg.GetListBox(IDC_EPISODE_LIST)->GetCount(), 0);
    EXPECT_EQ(Control(dlg, IDC_STATUS)->focusPolicy(), Qt::NoFocus)
        << "the status line takes no focus";
    EXPECT_EQ(WidgetOf(dlg)->focusWidget(), Control(dlg, IDC_PODCAST))
        << "the first control that takes the focus has it";
    EXPECT_TRUE(modal.Runs().empty()) << "no welcome when the list exists";
}

TEST_F(MainWindow, ControlsFollowTheTemplateOrderAndPlaces) {
    CQuillonDlg dlg;
    ASSERT_TRUE(dlg.Create());
    const DialogTemplate* tmpl = FindDialogTemplate(IDD_QUILLON_DIALOG);
    ASSERT_NE(tmpl, nullptr);
    // The window keeps the template's proportions: "podcast" sits right of
    // the Max Size field and below the feed URL field, the status line under it.
    QRect podcast = Control(dlg, IDC_PODCAST)->geometry();
    QRect maxSize = Control(dlg, IDC_MAX_SIZE)->geometry();
    QRect url = Control(dlg, IDC_FEED_URL)->geometry();
    QRect status = Control(dlg, IDC_STATUS)->geometry();
    EXPECT_GT(podcast.left(), maxSize.right());
    EXPECT_GT(podcast.top(), url.bottom());
    EXPECT_LT(podcast.top(), status.top());
    EXPECT_TRUE(WidgetOf(dlg)->rect().contains(Control(dlg, IDC_FEED_LIST)->geometry()));
    // Tab order is template order among the tab stops.
    std::vector<QWidget*> order;
    for (const ControlTemplate& c : tmpl->controls) {
        // Tab passes over hidden and disabled controls, so the expected order leaves them out as
        // well.
        if (c.id > 0 && (c.style & WS_TABSTOP) && (c.style & WS_VISIBLE) &&
            !(c.style & WS_DISABLED))
            order.push_back(Control(dlg, c.id));
    }
    // Keeps front() off an empty vector and makes sure at least two Tab presses are checked.
    ASSERT_GE(order.size(), 3u);
    // Qt gives the keyboard focus only to widgets in the active window, so this has to come before
    // setFocus().
    QApplication::setActiveWindow(WidgetOf(dlg));
    order.front()->setFocus();
    for (size_t i = 1; i < order.size(); ++i) {
        // The key goes to whatever holds the focus now, so each press continues from where the
        // last one landed.
        QTest::keyClick(WidgetOf(dlg)->focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(WidgetOf(dlg)->focusWidget(), order[i]) << "tab stop " << i;
    }
}

TEST_F(MainWindow, EndingWritesNothing) {
    // One way to end the dialog, with the value DoModal() must then return.
    struct Way {
        const char* name;
        std::function<void(CDialog&)> end;
        int result;
    };
    const Way ways[] = {
        {"close button", [](CDialog& d) { WidgetOf(d)->close(); }, IDOK},
        {"Ctrl+Q",
         [](CDialog& d) {
             QApplication::setActiveWindow(WidgetOf(d));
             QTest::keyClick(WidgetOf(d)->focusWidget(), Qt::Key_Q, Qt::ControlModifier);
         },
         IDOK},
        {"OK command", [](CDialog& d) { d.OnOK(); }, IDOK},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        auto before = Snapshot(data);
        // Registered before DoModal(), because that call blocks until the handler has ended the
        // dialog. Capturing the row by reference works since the handler runs within the same pass
        // of the loop.
        modal.OnDialog(IDD_QUILLON_DIALOG, [&](CDialog& d) {
            // A new maximum size typed but never saved is lost.
            d.SetDlgItemText(IDC_MAX_SIZE, "999");
            way.end(d);
            if (WidgetOf(d)->isVisible())
                d.EndDialog(-2);  // did not end: fail below rather than hang
        });
        CQuillonDlg dlg;
        EXPECT_EQ(dlg.DoModal(), way.result);
        EXPECT_EQ(Snapshot(data), before);
        // The snapshot is taken anew in each pass; the literal text ties every pass to the list
        // that SetUp() wrote.
        EXPECT_EQ(data.Read("podcast/podcast.txt"), "120\nhttp://a.test/feed\n");
    }
}

TEST_F(MainWindow, StrayKeysDoNotEndIt) {
    auto before = Snapshot(data);
    modal.OnDialog(IDD_QUILLON_DIALOG, [&](CDialog& d) {
        QApplication::setActiveWindow(WidgetOf(d));
        // Enter on a focused button taps it, as Space does; elsewhere it and
        // Escape do nothing, wherever the focus is.
        for (int id : {IDC_FEED_URL, IDC_FEED_LIST, IDC_EPISODE_LIST, IDC_MAX_SIZE, IDC_OFFLINE,
                       IDC_SHARE, IDC_PODCAST}) {
            QWidget* focus = Control(d, id);
            focus->setFocus();
            ASSERT_EQ(WidgetOf(d)->focusWidget(), focus);
            QTest::keyClick(focus, Qt::Key_Escape);
            // Enter would tap this button, so it gets Escape only.
            if (id != IDC_PODCAST) {
                QTest::keyClick(focus, Qt::Key_Return);
                // In Qt the keypad's Enter is a key code of its own, apart from Return.
                QTest::keyClick(focus, Qt::Key_Enter, Qt::KeypadModifier);
            }
            EXPECT_TRUE(WidgetOf(d)->isVisible()) << focus->accessibleName().toStdString();
        }
        EXPECT_EQ(d.GetDlgItemText(IDC_STATUS), CString()) << "no command ran";
        d.OnOK();
    });
    CQuillonDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(Snapshot(data), before);
    // The one run is the main dialog itself.
    EXPECT_EQ(modal.Runs().size(), 1u) << "no box, no other dialog";
}

TEST_F(MainWindow, ModalDialogsKeepEscapeAsCancel) {
    struct Key {
        const char* name;
        Qt::Key key;
        int result;
    };
    const Key keys[] = {
        {"Escape", Qt::Key_Escape, IDCANCEL},
        {"Enter", Qt::Key_Return, IDOK},  // the template's default button
    };
    for (const Key& key : keys) {
        SCOPED_TRACE(key.name);
        // The key is sent to the dialog rather than to a control in it. Escape must end this
        // dialog, although the main window ignores it.
        modal.OnDialog(IDD_WELCOME_DIALOG,
                       [&](CDialog& d) { QTest::keyClick(WidgetOf(d), key.key); });
        CDialog welcome(IDD_WELCOME_DIALOG);
        EXPECT_EQ(welcome.DoModal(), key.result);
    }
}

TEST_F(MainWindow, StatusLineShowsTheNewestTextOncePerFrame) {
    CQuillonDlg dlg;
    ASSERT_TRUE(dlg.Create());
    auto* status = qobject_cast<QLineEdit*>(Control(dlg, IDC_STATUS));
    int shown = 0;
    // Connected after Create(), so texts set while the window was built are not counted.
    QObject::connect(status, &QLineEdit::textChanged, [&] { ++shown; });
    CString text;
    // The last text reads 10000 * 4096 = 40960000 bytes, which the wait below looks for.
    for (int i = 1; i <= 10000; ++i) {
        text.Format("Downloaded %d bytes", i * 4096);
        dlg.SetStatusText(text);
    }
    EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS), text) << "reading gives the newest at once";
    ASSERT_TRUE(WaitUntil([&] { return status->text() == "Downloaded 40960000 bytes"; }));
    // The bound leaves room for many frames on a slow machine and is still far below the 10000
    // texts set.
    EXPECT_LT(shown, 100) << "not one layout per text";
    // An editable field never waits.
    dlg.SetDlgItemText(IDC_FEED_URL, "a");
    // The widget is read straight after this call, with no wait, so it must already hold "b".
    dlg.SetDlgItemText(IDC_FEED_URL, "b");
    EXPECT_EQ(qobject_cast<QLineEdit*>(Control(dlg, IDC_FEED_URL))->text(), "b");
}

TEST_F(MainWindow, AStatusTextFromAWorkerNeverLandsAfterALaterOneOfTheWindow) {
    CQuillonDlg dlg;
    ASSERT_TRUE(dlg.Create());
    auto* status = qobject_cast<QLineEdit*>(Control(dlg, IDC_STATUS));
    // The worker's text is on its way to the window's thread when the
    // window writes its own; the window's is the newer.
    std::thread worker([&] { dlg.SetStatusText("from the worker"); });
    // Joining settles the order: the worker's call has returned before the window writes, so which
    // text is newer does not depend on thread timing.
    worker.join();
    // The wait below is turned round: it passes only by running out its 100 ms without seeing any
    // other text in the widget.
    dlg.SetStatusText("from the window");
    // Past the frame in which a late text would be shown.
    EXPECT_FALSE(WaitUntil([&] { return status->text() != "from the window"; },
                           std::chrono::milliseconds(100)))
        << status->text().toStdString();
    EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS), CString("from the window"));
}

TEST_F(MainWindow, CheckBoxesToggleOnlyThemselves) {
    CQuillonDlg dlg;
    ASSERT_TRUE(dlg.Create());
    auto* offline = qobject_cast<QAbstractButton*>(Control(dlg, IDC_OFFLINE));
    QTest::mouseClick(offline, Qt::LeftButton);
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_OFFLINE), 1u);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS), CString());
    EXPECT_EQ(data.Read("podcast/podcast.txt"), "120\nhttp://a.test/feed\n");
}

TEST_F(MainWindow, MaxSizeTakesDigitsOnly) {
    CQuillonDlg dlg;
    ASSERT_TRUE(dlg.Create());
    auto* field = qobject_cast<QLineEdit*>(Control(dlg, IDC_MAX_SIZE));
    ASSERT_NE(field, nullptr);
    field->clear();
    // The keys arrive one by one; "a" and "-" are refused, which leaves "42". The field was
    // cleared first because it starts with the 120 from the list file.
    QTest::keyClicks(field, "4a2-");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_MAX_SIZE), CString("42"));
}

}  // namespace
