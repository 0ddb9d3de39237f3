/*
 * Checks the geometry of three dialogs through the Qt widgets behind them: the main window, the
 * welcome dialog and the podcast directory. The usual pattern is to record each control's
 * rectangle, resize the window and compare the change with the share of the growth that control
 * should take. ExpectNothingCoveredOrClipped adds the general rule that visible controls stay
 * inside the window and apart from each other. Other tests cover whether texts fit, how the status
 * line is coloured and which fonts are used.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <vector>

#include "app/QuillonDlg.h"
#include "feeds/DefaultFeeds.h"
#include "platform/qt/Widget.h"
#include "res/resource.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/TempDataFolder.h"

namespace {

QWidget* Control(CDialog& dlg, int id) {
    return WidgetOf(dlg.GetDlgItem(id));
}

// What a control shows of itself: a picture its image, from the top left.
QRect Drawn(QWidget* control) {
    // A label can be larger than the picture it holds, so only the picture counts as drawn. Its
    // size is taken in device independent pixels, the unit of widget geometry, so a high-density
    // screen does not make it look too big.
    if (auto* label = qobject_cast<QLabel*>(control); label && !label->pixmap().isNull())
        return QRect(label->pos(), label->pixmap().deviceIndependentSize().toSize());
    return control->geometry();
}

// Every visible control lies inside the window, clear of every other.
void ExpectNothingCoveredOrClipped(CDialog& dlg, size_t controls) {
    QWidget* window = WidgetOf(dlg);
    std::vector<QWidget*> shown;
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // isVisible is false for all children while the window itself is hidden, so the count
        // below also catches a window that was never shown.
        if (child->isVisible())
            shown.push_back(child);
    }
    // Without the exact count, the loops below would pass on an empty list. ASSERT leaves only
    // this helper; the calling test carries on.
    ASSERT_EQ(shown.size(), controls);
    for (size_t i = 0; i < shown.size(); ++i) {
        QString name = shown[i]->accessibleName();
        EXPECT_TRUE(window->rect().contains(Drawn(shown[i])))
            << name.toStdString() << " clipped in a window of " << window->width() << "x"
            << window->height();
        // A mask would cut away part of the control, which its geometry does not reveal.
        EXPECT_TRUE(shown[i]->mask().isEmpty()) << name.toStdString() << " is partly covered";
        // Starting at i + 1 compares each pair once and no control with itself.
        for (size_t j = i + 1; j < shown.size(); ++j) {
            EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                << name.toStdString() << " and " << shown[j]->accessibleName().toStdString();
        }
    }
}

class WindowLayout : public ::testing::Test {
protected:
    void SetUp() override {
        // Written before Create, so that the window opens with these three feeds.
        data.Write("podcast/podcast.txt", std::string("300\n") + default_feeds::kRadio + "\n" +
                                              default_feeds::kCharity + "\n" +
                                              default_feeds::kNewspaper + "\n");
        ASSERT_TRUE(dlg.Create());
        QApplication::processEvents();
    }
    void TearDown() override { dlg.DestroyWindow(); }

    // The members are constructed in this order, so the temporary data folder exists before the
    // dialog, which looks for its storage root on construction.
    TempDataFolder data;
    ModalAnswerer modal;
    CQuillonDlg dlg;
};

TEST_F(WindowLayout, ControlsFollowTheEdgesTheyBelongTo) {
    QWidget* window = WidgetOf(dlg);
    const QSize opening = window->size();
    struct Size {
        const char* name;
        QSize size;
    };
    // A request of 1x1 is raised by Qt to the window's minimum size, so the first entry measures
    // the smallest layout. The other two are compared with it.
    const Size sizes[] = {
        {"smallest", QSize(1, 1)},
        {"opening", opening},
        {"enlarged", opening + QSize(331, 217)},
    };
    // The share of the growth in width and height by which each control
    // moves and stretches, in percent.
    struct Share {
        int id;
        int moveX, moveY, sizeX, sizeY;
    };
    // The two lists split the growth in height: the feed list grows by half, the episode list
    // moves down by that half and grows by the other. The rows below move by the full height, and
    // the buttons on the right also move by the full width.
    const Share shares[] = {
        {IDC_FEED_LIST, 0, 0, 100, 50},  {IDC_EPISODE_LIST, 0, 50, 100, 50},
        {IDC_FEED_URL, 0, 100, 100, 0},  {IDC_STATUS, 0, 100, 100, 0},
        {IDC_ADD_FEED, 100, 100, 0, 0},  {IDC_REMOVE_FEED, 100, 100, 0, 0},
        {IDC_DIRECTORY, 100, 100, 0, 0}, {IDC_PODCAST, 100, 100, 0, 0},
        {IDC_STOP, 100, 100, 0, 0},      {IDC_MAX_SIZE, 0, 100, 0, 0},
        {IDC_OFFLINE, 0, 100, 0, 0},     {IDC_SHARE, 0, 100, 0, 0},
    };
    // places[s][i] is the rectangle of shares[i] at sizes[s], and actual[s] is the window size
    // really reached.
    std::vector<std::vector<QRect>> places;
    std::vector<QSize> actual;
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.name);
        window->resize(s.size);
        QApplication::processEvents();
        actual.push_back(window->size());
        // One visible control more than shares follows, which has 12.
        ExpectNothingCoveredOrClipped(dlg, 13);
        std::vector<QRect>& at = places.emplace_back();
        for (const Share& share : shares)
            at.push_back(Control(dlg, share.id)->geometry());
    }
    EXPECT_EQ(actual[0], window->minimumSize()) << "the template's size is the smallest";
    EXPECT_GT(actual[1].width(), actual[0].width());
    EXPECT_GT(actual[1].height(), actual[0].height());
    // Nothing may cap the enlarged size.
    EXPECT_EQ(actual[2], sizes[2].size);

    for (size_t s = 1; s < std::size(sizes); ++s) {
        SCOPED_TRACE(sizes[s].name);
        // Growth is taken from the sizes reached, not those asked for, since the smallest request
        // was raised.
        const int dx = actual[s].width() - actual[0].width();
        const int dy = actual[s].height() - actual[0].height();
        for (size_t i = 0; i < std::size(shares); ++i) {
            SCOPED_TRACE(Control(dlg, shares[i].id)->accessibleName().toStdString());
            const QRect& from = places[0][i];
            const QRect& to = places[s][i];
            // Integer shares round down: half of a growth of 217 is 108 rather than 108.5, hence
            // the tolerance of one pixel.
            EXPECT_NEAR(to.left() - from.left(), dx * shares[i].moveX / 100, 1);
            EXPECT_NEAR(to.top() - from.top(), dy * shares[i].moveY / 100, 1);
            EXPECT_NEAR(to.width() - from.width(), dx * shares[i].sizeX / 100, 1);
            EXPECT_NEAR(to.height() - from.height(), dy * shares[i].sizeY / 100, 1);
        }
    }
}

TEST_F(WindowLayout, OpensShowingTheDefaultFeedsAndStatusTextsWhole) {
    QWidget* window = WidgetOf(dlg);
    QScreen* screen = window->screen();
    ASSERT_NE(screen, nullptr);
    // frameGeometry includes the title bar and borders, so the whole window has to fit on the
    // screen at its opening size.
    EXPECT_TRUE(screen->availableGeometry().contains(window->frameGeometry()));

    auto* feeds = qobject_cast<QListView*>(Control(dlg, IDC_FEED_LIST));
    // One row for each feed written in SetUp.
    ASSERT_EQ(feeds->model()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        // visualRect is given in viewport coordinates, so it can be held against the viewport's
        // own rectangle.
        QRect entry = feeds->visualRect(feeds->model()->index(row, 0));
        EXPECT_TRUE(feeds->viewport()->rect().contains(entry))
            << "feed " << row << " at " << entry.x() << "," << entry.y() << " " << entry.width()
            << "x" << entry.height() << " in " << feeds->viewport()->width() << "x"
            << feeds->viewport()->height();
    }
    // A URL too wide for the list would bring this bar up, and it would also take height from the
    // rows.
    EXPECT_FALSE(feeds->horizontalScrollBar()->isVisible());

    auto* status = qobject_cast<QLineEdit*>(Control(dlg, IDC_STATUS));
    QStyleOptionFrame option;
    option.initFrom(status);
    // No frame width is set aside, so the style reports the contents of a frameless edit.
    option.lineWidth = 0;
    // A line edit keeps two pixels clear on either side of its text.
    const int room =
        status->style()->subElementRect(QStyle::SE_LineEditContents, &option, status).width() - 4;
    for (const char* text :
         {"Dbl click to play or go to podcast dir", "This episode has not been downloaded",
          "Download broke off after 1073741824 bytes", "Max Size reached: 307200 bytes"}) {
        dlg.SetStatusText(text);
        // The text's advance in the edit's own font has to fit the room, or its end would be cut
        // off.
        EXPECT_LE(status->fontMetrics().horizontalAdvance(QString::fromLatin1(text)), room) << text;
    }
}

TEST_F(WindowLayout, StatusLineReadsAsNormalTextButTakesNoInput) {
    auto* status = qobject_cast<QLineEdit*>(Control(dlg, IDC_STATUS));
    auto* url = qobject_cast<QLineEdit*>(Control(dlg, IDC_FEED_URL));
    EXPECT_FALSE(status->isEnabled());
    EXPECT_EQ(status->focusPolicy(), Qt::NoFocus);
    // The status line is disabled, yet its disabled text colour has to equal the active one of an
    // ordinary edit. The next check shows that the URL edit still tells the two apart, so the
    // change is confined to the status line.
    EXPECT_EQ(status->palette().color(QPalette::Disabled, QPalette::Text),
              url->palette().color(QPalette::Active, QPalette::Text));
    EXPECT_NE(url->palette().color(QPalette::Disabled, QPalette::Text),
              url->palette().color(QPalette::Active, QPalette::Text))
        << "other disabled text stays greyed";
}

TEST(WindowFont, EditsTakeTheWindowsFontAndTheApplicationKeepsItsOwn) {
    // Kept as a copy from before the dialog exists, to compare with afterwards.
    const QFont application = QGuiApplication::font();
    TempDataFolder data;
    ModalAnswerer modal;
    CQuillonDlg dlg;
    ASSERT_TRUE(dlg.Create());
    QWidget* window = WidgetOf(dlg);
    // If both fonts were equal, the checks below would pass without the dialog having set
    // anything.
    ASSERT_NE(window->font(), application) << "the test needs a dialog font of its own";
    const auto edits = window->findChildren<QLineEdit*>();
    ASSERT_FALSE(edits.isEmpty());
    for (QLineEdit* edit : edits)
        EXPECT_EQ(edit->font(), window->font()) << edit->accessibleName().toStdString();
    EXPECT_EQ(QGuiApplication::font(), application);
    EXPECT_EQ(QApplication::font(), application);
    dlg.DestroyWindow();
}

TEST(WelcomeLayout, ContentStaysTogetherInTheMiddle) {
    CDialog welcome(IDD_WELCOME_DIALOG);
    ASSERT_TRUE(welcome.Create());
    QWidget* window = WidgetOf(welcome);
    EXPECT_EQ(window->size(), window->minimumSize()) << "opens at its template's size";
    const QList<QWidget*> controls = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(controls.size(), 4);
    std::vector<QRect> before;
    for (QWidget* control : controls)
        before.push_back(control->geometry());
    // Half of the added 200x120 goes to each side, so each control should shift by exactly (100,
    // 60) and keep its size.
    window->resize(window->size() + QSize(200, 120));
    for (int i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE(controls[i]->accessibleName().toStdString());
        EXPECT_EQ(controls[i]->geometry(), before[i].translated(100, 60));
    }
    welcome.DestroyWindow();
}

TEST(DirectoryLayout, ThePodcastListTakesTheGrowth) {
    CDialog directory(IDD_BIBLIO_DIALOG);
    ASSERT_TRUE(directory.Create());
    QWidget* window = WidgetOf(directory);
    // Six visible controls, one more than the table below follows.
    ExpectNothingCoveredOrClipped(directory, 6);
    struct Follows {
        int id;
        QPoint moved;
        QSize grown;
    };
    const QSize growth(180, 140);
    // The title list takes the whole growth of 180x140. The count box moves right by 180, the
    // status line moves down by 140 and widens by 180, and the two buttons only move down.
    const Follows follows[] = {
        {IDC_BIBLIO_TITLES, {0, 0}, growth},
        {IDC_BIBLIO_COUNT, {growth.width(), 0}, {0, 0}},
        {IDC_BIBLIO_STATUS, {0, growth.height()}, {growth.width(), 0}},
        {IDC_BIBLIO_ADD, {0, growth.height()}, {0, 0}},
        {IDC_BIBLIO_CANCEL, {0, growth.height()}, {0, 0}},
    };
    std::vector<QRect> before;
    // before[i] belongs to follows[i]; both loops have to keep the table's order.
    for (const Follows& f : follows)
        before.push_back(WidgetOf(directory.GetDlgItem(f.id))->geometry());
    window->resize(window->size() + growth);
    ExpectNothingCoveredOrClipped(directory, 6);
    for (size_t i = 0; i < std::size(follows); ++i) {
        QWidget* control = WidgetOf(directory.GetDlgItem(follows[i].id));
        SCOPED_TRACE(control->accessibleName().toStdString());
        EXPECT_EQ(control->pos(), before[i].topLeft() + follows[i].moved);
        EXPECT_EQ(control->size(), before[i].size() + follows[i].grown);
    }
    directory.DestroyWindow();
}

}  // namespace
