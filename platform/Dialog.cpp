#include "platform/Dialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QValidator>
#include <algorithm>

#include "platform/DialogTemplate.h"
#include "platform/UiThread.h"
#include "platform/WinApp.h"
#include "platform/detail/ModalRun.h"
#include "platform/qt/DialogUnits.h"
#include "platform/qt/DialogWindow.h"
#include "platform/qt/Icon.h"
#include "platform/qt/ListBoxModel.h"
#include "platform/qt/PaletteImage.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Widget.h"

namespace {

// A disabled edit is a display (a status line): it takes no input or focus,
// but its text reads like any other, not greyed out.
void ShowDisabledTextNormally(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Disabled, QPalette::Text,
                     palette.color(QPalette::Active, QPalette::Text));
    widget->setPalette(palette);
}

// A numeric edit takes ASCII digits only. (A regular expression validator
// would do the same but compiles its pattern while the window is built.)
class DigitsValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& /*position*/) const override {
        bool digits = std::all_of(input.cbegin(), input.cend(),
                                  [](QChar c) { return c >= u'0' && c <= u'9'; });
        return digits ? Acceptable : Invalid;
    }
};

// A line edit lays its text out once in the application's font before it
// takes its own, which loads that font as well, for nothing the window
// draws: a fortieth of the window's start. Built while the dialog's font
// stands in as the application's, it loads none but the dialog's. (Qt then
// takes the application's font as chosen, so a desktop font changed while
// the program runs reaches its message boxes only at the next start.)
QLineEdit* NewLineEdit(const QString& text, const QFont& font, QWidget* parent) {
    const QFont application = QGuiApplication::font();
    QGuiApplication::setFont(font);
    auto* edit = new QLineEdit(text, parent);
    QGuiApplication::setFont(application);
    return edit;
}

QString Ansi(const char* text) {
    return ToQString(CString(text ? text : ""));
}

}  // namespace

DialogWindow::DialogWindow(CDialog* owner, QWidget* parent) : QDialog(parent), m_owner(owner) {}

void DialogWindow::reject() {
    m_owner->OnCancel();
}

void DialogWindow::Stack(QWidget* control) {
    m_stack.push_back(control);
    control->installEventFilter(this);
}

// Qt draws later siblings on top and lists siblings to assistive technology
// in the same order; rather than reorder them, each control is clipped where
// an earlier visible one covers it.
void DialogWindow::UpdateOverlaps() {
    for (size_t i = 0; i < m_stack.size(); ++i) {
        QWidget* control = m_stack[i];
        QRegion visible(control->geometry());
        for (size_t j = 0; j < i; ++j) {
            if (!m_stack[j]->isHidden())
                visible -= QRegion(m_stack[j]->geometry());
        }
        if (visible == QRegion(control->geometry())) {
            control->clearMask();
        } else {
            control->setMask(visible.translated(-control->pos()));
        }
    }
}

void DialogWindow::Place(QWidget* control, const QRect& rect, const ControlLayout& layout) {
    // A control shown before it has a size is first sized to fit its text,
    // which costs a layout of that text for nothing.
    control->setGeometry(rect);
    m_placements.push_back({control, rect, layout});
}

// Each edge moves by its share of the growth, so a control whose edge shares
// add up to its neighbour's stays flush with it.
void DialogWindow::Relayout() {
    const int dx = std::max(0, width() - minimumWidth());
    const int dy = std::max(0, height() - minimumHeight());
    for (const Placement& p : m_placements) {
        const ControlLayout& l = p.layout;
        int left = p.rect.left() + dx * l.moveX / 100;
        int top = p.rect.top() + dy * l.moveY / 100;
        int right = p.rect.left() + p.rect.width() + dx * (l.moveX + l.sizeX) / 100;
        int bottom = p.rect.top() + p.rect.height() + dy * (l.moveY + l.sizeY) / 100;
        p.control->setGeometry(left, top, right - left, bottom - top);
    }
    UpdateOverlaps();
}

void DialogWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Relayout();
}

bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        UpdateOverlaps();
    return QDialog::eventFilter(watched, event);
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    m_owner->HandleNotify(Notify::Close, 0);
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            m_owner->HandleEscapeKey();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            m_owner->HandleEnterKey();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_parent(parent) {}

CDialog::~CDialog() {
    Teardown();
}

bool CDialog::Build() {
    const DialogTemplate* tmpl = FindDialogTemplate(static_cast<int>(m_templateId));
    if (tmpl == nullptr || QApplication::instance() == nullptr)
        return false;
    Teardown();

    QWidget* parent = m_parent ? WidgetOf(m_parent) : nullptr;
    if (parent == nullptr && AfxGetApp() && AfxGetApp()->m_pMainWnd &&
        AfxGetApp()->m_pMainWnd != this) {
        QWidget* main = WidgetOf(AfxGetApp()->m_pMainWnd);
        if (main && main->isVisible())
            parent = main;
    }
    m_window = new DialogWindow(this, parent);
    Attach(m_window, 0);
    // An application window is a main window to the desktop: listed among
    // the running programs, with minimise and maximise, and ended only by its
    // close button or Ctrl+Q.
    m_appWindow = (tmpl->exStyle & WS_EX_APPWINDOW) != 0;
    Qt::WindowFlags flags =
        Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (m_appWindow) {
        flags |= Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
        auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), m_window);
        DialogWindow* window = m_window;
        QObject::connect(quit, &QShortcut::activated, window, [window] { window->close(); });
    } else {
        flags |= Qt::Dialog;
    }
    m_window->setWindowFlags(flags);
    m_window->setWindowTitle(Ansi(tmpl->caption));
    m_window->setAccessibleName(Ansi(tmpl->caption));

    QFont font = TemplateFont(tmpl->fontName, tmpl->pointSize);
    m_window->setFont(font);
    DialogUnits units(font);
    // The template's size is the smallest; the window may open larger, as far
    // as the screen's free area allows.
    const QSize smallest(units.X(tmpl->cx), units.Y(tmpl->cy));
    m_window->setMinimumSize(smallest);
    QSize opening(units.X(std::max(tmpl->cx, tmpl->openCx)),
                  units.Y(std::max(tmpl->cy, tmpl->openCy)));
    QScreen* screen = parent ? parent->screen() : QApplication::primaryScreen();
    if (screen != nullptr)
        opening = opening.boundedTo(screen->availableGeometry().size());
    m_window->resize(opening.expandedTo(smallest));

    for (const ControlTemplate& c : tmpl->controls) {
        QWidget* widget = nullptr;
        std::unique_ptr<CWnd> wnd;
        QString text = Ansi(c.text);
        const int id = c.id;
        switch (c.kind) {
            case ControlKind::PushButton: {
                auto* button = new QPushButton(text, m_window);
                button->setAutoDefault(false);
                button->setDefault(c.style & BS_DEFPUSHBUTTON);
                QObject::connect(button, &QPushButton::clicked,
                                 [this, id] { HandleNotify(Notify::Clicked, id); });
                widget = button;
                wnd = std::make_unique<CButton>();
                break;
            }
            case ControlKind::CheckBox: {
                auto* box = new QCheckBox(text, m_window);
                QObject::connect(box, &QCheckBox::clicked,
                                 [this, id] { HandleNotify(Notify::Clicked, id); });
                widget = box;
                wnd = std::make_unique<CButton>();
                break;
            }
            case ControlKind::Edit: {
                // The multi-line field is one row tall and holds one URL: a
                // line edit serves it, and reads better to a screen reader.
                auto* edit = NewLineEdit(text, font, m_window);
                edit->setFrame(c.style & WS_BORDER);
                if (c.style & ES_CENTER)
                    edit->setAlignment(Qt::AlignCenter);
                if (c.style & WS_DISABLED)
                    ShowDisabledTextNormally(edit);
                if (c.style & ES_NUMBER) {
                    edit->setValidator(new DigitsValidator(edit));
                }
                QObject::connect(edit, &QLineEdit::textChanged,
                                 [this, id] { HandleNotify(Notify::Change, id); });
                widget = edit;
                wnd = std::make_unique<CWnd>();
                break;
            }
            case ControlKind::ListBox: {
                auto* view = new QListView(m_window);
                auto* model = new ListBoxModel(view);
                view->setModel(model);
                view->setUniformItemSizes(true);
                view->setSelectionMode(QAbstractItemView::SingleSelection);
                view->setEditTriggers(QAbstractItemView::NoEditTriggers);
                view->setFrameShape((c.style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
                view->setHorizontalScrollBarPolicy((c.style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded
                                                                          : Qt::ScrollBarAlwaysOff);
                QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged,
                                 [this, id, model] {
                                     if (model->quiet == 0)
                                         HandleNotify(Notify::SelChange, id);
                                 });
                QObject::connect(view, &QListView::doubleClicked,
                                 [this, id] { HandleNotify(Notify::DblClk, id); });
                auto box = std::make_unique<CListBox>();
                box->AttachModel(model);
                widget = view;
                wnd = std::move(box);
                break;
            }
            case ControlKind::ComboBox: {
                auto* combo = new QComboBox(m_window);
                QObject::connect(combo, &QComboBox::activated,
                                 [this, id] { HandleNotify(Notify::SelChange, id); });
                auto box = std::make_unique<CComboBox>();
                box->SetSorted(c.style & CBS_SORT);
                widget = combo;
                wnd = std::move(box);
                break;
            }
            case ControlKind::StaticText: {
                widget = new QLabel(text, m_window);
                wnd = std::make_unique<CWnd>();
                break;
            }
            case ControlKind::Picture: {
                auto* label = new QLabel(m_window);
                QPixmap bitmap = QPixmap::fromImage(ReadPaletteBmp(
                    ResourceBytes(QStringLiteral(":/res/bitmap%1.bmp").arg(c.bitmapId))));
                label->setPixmap(bitmap.scaled(units.X(c.cx), units.Y(c.cy), Qt::KeepAspectRatio,
                                               Qt::SmoothTransformation));
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                widget = label;
                wnd = std::make_unique<CWnd>();
                break;
            }
            case ControlKind::SipPref:
                // The soft input panel has no counterpart on a desktop.
                continue;
        }
        QRect rect = units.Rect(c.x, c.y, c.cx, c.layout.cy ? c.layout.cy : c.cy);
        // A combo box's template height is that of its dropped-down list;
        // the box itself is one line.
        if (c.kind == ControlKind::ComboBox)
            rect.setHeight(std::min(rect.height(), widget->sizeHint().height()));
        m_window->Place(widget, rect, c.layout);
        widget->setAccessibleName(c.accessibleName ? Ansi(c.accessibleName) : text);
        // A button that shows a sign tells sighted users too what it does.
        if (c.kind == ControlKind::PushButton && c.accessibleName)
            widget->setToolTip(Ansi(c.accessibleName));
        if (c.toolTip)
            widget->setToolTip(Ansi(c.toolTip));
        if (c.kind != ControlKind::StaticText && c.kind != ControlKind::Picture) {
            widget->setFocusPolicy((c.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
        }
        // A disabled control shows its text but takes no input or focus.
        if (c.style & WS_DISABLED)
            widget->setFocusPolicy(Qt::NoFocus);
        widget->setEnabled(!(c.style & WS_DISABLED));
        widget->setVisible(c.style & WS_VISIBLE);
        wnd->Attach(widget, id);
        if (auto* combo = dynamic_cast<CComboBox*>(wnd.get())) {
            for (const char* item : c.initialItems)
                combo->AddString(item);
        }
        if (id == IDC_STATIC) {
            m_statics.push_back(std::move(wnd));
        } else {
            m_controls[id] = std::move(wnd);
        }
    }
    // The template's first control lies on top where rectangles overlap.
    for (const ControlTemplate& c : tmpl->controls) {
        if (CWnd* item = c.id == IDC_STATIC ? nullptr : GetDlgItem(c.id))
            m_window->Stack(WidgetOf(item));
    }
    m_window->Relayout();
    return true;
}

void CDialog::Teardown() {
    if (m_window != nullptr)
        OnDestroy();
    m_controls.clear();
    m_statics.clear();
    if (m_window != nullptr) {
        DialogWindow* window = m_window;
        m_window = nullptr;
        Attach(nullptr, 0);
        window->hide();
        delete window;
    }
}

int CDialog::DoModal() {
    // The program is ending: a window asked to close while a fetch waited
    // (UiCloseRequested). A dialog that opened now would hold that end until
    // someone closed it too, as a message box would.
    if (UiCloseRequested())
        return IDCANCEL;
    if (!Build())
        return -1;
    m_modal = true;
    m_ended = false;
    m_result = IDCANCEL;
    BOOL focusFirst = OnInitDialog();
    // Its initialisation may have waited on a fetch that the close ended.
    if (!m_ended && UiCloseRequested())
        EndDialog(IDCANCEL);
    if (!m_ended) {
        m_window->show();
        // A new dialog comes to the foreground, as the user expects.
        m_window->raise();
        m_window->activateWindow();
        if (focusFirst)
            FocusFirstTabStop();
        PushModalEnder([this](int result) { EndDialog(result); });
        QTimer::singleShot(0, m_window, [this] {
            ModalRun run{.kind = ModalKind::Dialog,
                         .title = GetWindowText(),
                         .templateId = m_templateId,
                         .dialog = this};
            NotifyModalRun(run);
        });
        m_window->exec();
        PopModalEnder();
    }
    m_modal = false;
    int result = m_result;
    Teardown();
    return result;
}

BOOL CDialog::Create() {
    if (!Build())
        return FALSE;
    m_modal = false;
    m_ended = false;
    BOOL focusFirst = OnInitDialog();
    if (m_ended || m_window == nullptr)
        return FALSE;
    m_window->show();
    if (focusFirst)
        FocusFirstTabStop();
    return TRUE;
}

void CDialog::DestroyWindow() {
    Teardown();
}

void CDialog::FocusFirstTabStop() {
    const DialogTemplate* tmpl = FindDialogTemplate(static_cast<int>(m_templateId));
    for (const ControlTemplate& c : tmpl->controls) {
        CWnd* item = GetDlgItem(c.id);
        QWidget* widget = item ? WidgetOf(item) : nullptr;
        if (widget && (c.style & WS_TABSTOP) && widget->isEnabled() && !widget->isHidden()) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void CDialog::EndDialog(int result) {
    m_result = result;
    m_ended = true;
    if (m_window == nullptr)
        return;
    if (m_modal) {
        m_window->done(result);
    } else {
        m_window->hide();
    }
}

BOOL CDialog::OnInitDialog() {
    return TRUE;
}

void CDialog::OnOK() {
    DoDataExchange();
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::AddCommand(int commandId, int controlId, const CString& text, const char* keys) {
    CWnd* control = GetDlgItem(controlId);
    if (m_window == nullptr || control == nullptr)
        return;
    QWidget* widget = WidgetOf(control);
    auto* action = new QAction(ToQString(text), widget);
    action->setShortcut(QKeySequence(QString::fromLatin1(keys), QKeySequence::PortableText));
    // The key works wherever the focus is in the window, not only on the
    // control that carries the menu.
    action->setShortcutContext(Qt::WindowShortcut);
    widget->addAction(action);
    widget->setContextMenuPolicy(Qt::ActionsContextMenu);
    QObject::connect(action, &QAction::triggered, m_window,
                     [this, commandId] { HandleNotify(Notify::Command, commandId); });
}

void CDialog::OnClose() {
    OnOK();
}

void CDialog::HandleNotify(Notify event, int id) {
    if (Dispatch(event, id))
        return;
    // What the base handles when the class's map does not.
    if (event == Notify::Close) {
        OnClose();
    } else if (event == Notify::Clicked && id == IDOK) {
        OnOK();
    } else if (event == Notify::Clicked && id == IDCANCEL) {
        OnCancel();
    }
}

void CDialog::HandleEscapeKey() {
    // A stray Escape must not end the program; a dialog it cancels.
    if (!m_appWindow)
        OnCancel();
}

void CDialog::HandleEnterKey() {
    if (m_window == nullptr)
        return;
    if (auto* focused = qobject_cast<QPushButton*>(m_window->focusWidget())) {
        focused->click();
        return;
    }
    for (auto& [id, wnd] : m_controls) {
        if (auto* button = qobject_cast<QPushButton*>(WidgetOf(wnd.get()));
            button && button->isDefault()) {
            if (button->isEnabled() && !button->isHidden())
                button->click();
            return;
        }
    }
    // As the dialog manager does: with no default button Enter means OK.
    if (!m_appWindow)
        OnOK();
}

CWnd* CDialog::GetDlgItem(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second.get();
}

CListBox* CDialog::GetListBox(int id) const {
    return dynamic_cast<CListBox*>(GetDlgItem(id));
}

CButton* CDialog::GetButton(int id) const {
    return dynamic_cast<CButton*>(GetDlgItem(id));
}

CComboBox* CDialog::GetComboBox(int id) const {
    return dynamic_cast<CComboBox*>(GetDlgItem(id));
}

void CDialog::SetDlgItemText(int id, const CString& text) {
    if (CWnd* item = GetDlgItem(id))
        item->SetWindowText(text);
}

int CDialog::GetDlgItemText(int id, CString& text) const {
    CWnd* item = GetDlgItem(id);
    text = item ? item->GetWindowText() : CString();
    return text.GetLength();
}

CString CDialog::GetDlgItemText(int id) const {
    CString text;
    GetDlgItemText(id, text);
    return text;
}

void CDialog::CheckDlgButton(int id, int check) {
    if (CButton* button = GetButton(id))
        button->SetCheck(check);
}

UINT CDialog::IsDlgButtonChecked(int id) const {
    CButton* button = GetButton(id);
    return button ? static_cast<UINT>(button->GetCheck()) : 0;
}

void CDialog::SetIcon(HICON icon, BOOL /*bigIcon*/) {
    // One window icon serves both sizes; the icon holds both images.
    if (m_window != nullptr && icon != nullptr)
        m_window->setWindowIcon(IconOf(icon));
}

void CDialog::CenterWindow() {
    if (m_window == nullptr)
        return;
    QScreen* screen = m_window->screen() ? m_window->screen() : QApplication::primaryScreen();
    if (screen == nullptr)
        return;
    QRect area = screen->availableGeometry();
    QRect frame = m_window->frameGeometry();
    frame.moveCenter(area.center());
    m_window->move(frame.topLeft());
}
