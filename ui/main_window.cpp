/*
 * Builds the main window and presents it to the behaviour code as a MainView. The constructor
 * creates the controls and files each under its Ctl value as a widget or a menu action; the
 * MainView methods then find their target through those two arrays. Bind, called on the finished
 * window, routes user input into TMainForm, and the form's changes come back through the MainView
 * setters. Status texts take a slower path: SetStatus stores them, and applyStatus copies them to
 * the labels at once, after a short wait or with the receive view's next batch.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/main_form.h"
#include "platform/main_layout.h"
#include "ui/accessible.h"
#include "ui/find_bar.h"
#include "ui/gauge.h"
#include "ui/line_monitor_window.h"
#include "ui/pictures.h"
#include "ui/send_bytes_dialog.h"
#include "ui/text.h"
#include "ui/window_rules.h"

namespace pilotrix::ui {

namespace {

int Index(Ctl c) { return static_cast<int>(c); }

// Ctrl+M (the line monitor) and F10 (the menu bar) wherever the keyboard
// focus is in the window, and also while the window manager has not made
// the window active (no window manager, the pointer over the window), when
// Qt's shortcuts do not fire: Ctrl+M then reached the transmit view, which
// typed a CR.
class WindowKeys final : public QObject {
public:
    // The filter sits on the application, so it sees key presses for whichever child has the
    // focus. The window is the QObject parent and deletes this object with itself.
    WindowKeys(QMainWindow* window, QAction* monitor) : QObject(window), window_(window), monitor_(monitor) {
        qApp->installEventFilter(this);
    }

protected:
    // Every event of the application passes here, so the cheap type test comes first. The widget
    // test must precede the cast, since objects that are not widgets receive key presses too.
    // Comparing window() leaves keys typed in dialogs and other top-level windows alone.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::KeyPress || !o->isWidgetType() || static_cast<QWidget*>(o)->window() != window_)
            return false;
        const auto* k = static_cast<QKeyEvent*>(e);
        // The modifiers are compared exactly, so Ctrl+Shift+M does not count as Ctrl+M. The keypad
        // flag says only where the key sits and must not spoil the match.
        const Qt::KeyboardModifiers mods = k->modifiers() & ~Qt::KeypadModifier;
        if (k->key() == Qt::Key_M && mods == Qt::ControlModifier) {
            // The key is consumed even while the action is disabled; passed on, it would reach the
            // focused view as a typed character.
            if (monitor_->isEnabled()) monitor_->trigger();
            return true;
        }
        if (k->key() == Qt::Key_F10 && mods == Qt::NoModifier) {
            OpenMenuBar();
            return true;
        }
        return false;
    }

public:
    // Opens the first menu that is enabled and visible, passing over actions without a menu. If
    // there is none, nothing happens, though the filter still consumes F10.
    void OpenMenuBar() {
        QMenuBar* bar = window_->menuBar();
        for (QAction* a : bar->actions())
            if (a->isEnabled() && a->isVisible() && a->menu()) {
                bar->setFocus(Qt::ShortcutFocusReason);
                bar->setActiveAction(a);
                return;
            }
    }

private:
    QMainWindow* window_;
    QAction* monitor_;
};

}  // namespace

// ---- main window ----

// Positions and sizes here and in the dialogs are the design's pixels, taken
// one to one as Qt's: at 96 per inch the layout's 120-per-inch pixels would
// shrink the window below what today's fonts need, and Qt already scales for
// high-resolution screens.
MainWindow::MainWindow() {
    InstallAccessibleRoles();
    setWindowTitle(QString::fromLatin1(kAppTitle));
    setWindowIcon(WindowIcon());
    // Set before the panels are built, because buildBottomPanel derives its smaller font from
    // font() and buildStatusBar measures its labels to fix their sizes.
    QFont base = font();
    base.setPixelSize(12);  // the design's 14 px dialog font was narrower than ours
    setFont(base);

    auto* central = new QWidget(this);
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* panel1 = new QWidget(central);
    panel1->setObjectName(QStringLiteral("Panel1"));
    panel1->setFixedHeight(50);
    buildTopPanel(panel1);
    v->addWidget(panel1);

    auto* panel3 = new QWidget(central);  // spacer
    panel3->setObjectName(QStringLiteral("Panel3"));
    panel3->setFixedHeight(7);
    v->addWidget(panel3);

    rx_ = new RxView(central);
    rx_->setObjectName(QStringLiteral("RxMemo"));
    widgets_[Index(Ctl::RxMemo)] = rx_;
    // The one widget in this column with a stretch factor, so extra window height goes to the
    // receive view.
    v->addWidget(rx_, 1);
    findBar_ = new FindBar(*rx_, central);
    v->addWidget(findBar_);

    tx_ = new TxView(central);
    tx_->setObjectName(QStringLiteral("TxMemo"));
    widgets_[Index(Ctl::TxMemo)] = tx_;
    v->addWidget(tx_);
    rx_->typingGoesTo = tx_;
    // The second half of the deferral in SetStatus: texts held back for a batch have no timer
    // running, so this call is what brings them to the labels. Without a waiting text it does
    // nothing.
    rx_->onFlushed = [this] {
        if (statusWithBatch_) applyStatus();
    };

    bottom_ = new QWidget(central);
    bottom_->setObjectName(QStringLiteral("Panel2"));
    bottom_->setFixedHeight(36);
    buildBottomPanel(bottom_);
    v->addWidget(bottom_);

    setCentralWidget(central);
    buildMenu();
    buildStatusBar();

    // 444 is the height without the menu bar, whose own height is added; the menus must therefore
    // exist before its size hint is asked.
    resize(668, 444 + menuBar()->sizeHint().height());
    // Centres by subtracting half the window's size. With 1920 pixels available from 0, the centre
    // is 959, half of 668 gives 333, and the left edge lands at 626.
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
    // Each call places the second widget right after the first, so the pairs must run in chain
    // order. Connect comes last here, although it stands leftmost and was created first.
    setTabOrder(widgets_[Index(Ctl::COMsetting)], widgets_[Index(Ctl::Baudsetting)]);
    setTabOrder(widgets_[Index(Ctl::Baudsetting)], widgets_[Index(Ctl::Kitsetting)]);
    setTabOrder(widgets_[Index(Ctl::Kitsetting)], widgets_[Index(Ctl::Download)]);
    setTabOrder(widgets_[Index(Ctl::Download)], widgets_[Index(Ctl::Relbtn)]);
    setTabOrder(widgets_[Index(Ctl::Relbtn)], widgets_[Index(Ctl::gobtn)]);
    setTabOrder(widgets_[Index(Ctl::gobtn)], widgets_[Index(Ctl::ConnectBtn)]);
}

MainWindow::~MainWindow() = default;

// The panel has no layout: children keep fixed x positions, which interleave across the two
// tables. Connect spans 10 to 90, the combos 98 to 188, 197 to 287 and 295 to 425, and Load starts
// at 433. Widening one control means moving its neighbours in both tables.
void MainWindow::buildTopPanel(QWidget* panel) {
    struct Pic {
        Ctl id;
        int left, width;
        QIcon (*picture)();
    };
    for (const Pic& b : {Pic{Ctl::ConnectBtn, 10, 80, ConnectPicture}, Pic{Ctl::Download, 433, 70, LoadPicture},
                         Pic{Ctl::Relbtn, 512, 70, ReloadPicture}, Pic{Ctl::gobtn, 591, 70, GoPicture}}) {
        const CtlSpec& s = SpecOf(b.id);
        auto* btn = new QToolButton(panel);
        btn->setObjectName(QString::fromLatin1(CtlName(b.id)));
        btn->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        btn->setIcon(b.picture());
        btn->setIconSize(QSize(16, 16));
        btn->setText(QString::fromLatin1(s.caption));
        btn->setToolTip(QString::fromLatin1(s.hint));
        btn->setEnabled(s.enabled);
        // A tool button takes focus by Tab alone by default. StrongFocus adds the mouse click,
        // after which typed keys reach the Load button and so eventFilter.
        btn->setFocusPolicy(Qt::StrongFocus);
        btn->setGeometry(b.left, 0, b.width, 50);
        widgets_[Index(b.id)] = btn;
    }
    struct Combo {
        Ctl id;
        int left, width;
        const char* name;  // what it selects; its item is its value
    };
    for (const Combo& c : {Combo{Ctl::COMsetting, 98, 90, "COM port"}, Combo{Ctl::Baudsetting, 197, 90, "Baud rate"},
                           Combo{Ctl::Kitsetting, 295, 130, "Kit type"}}) {
        auto* box = new QComboBox(panel);
        box->setObjectName(QString::fromLatin1(CtlName(c.id)));
        for (const char* item : ItemsOf(c.id)) box->addItem(QString::fromLatin1(item));
        // Qt selects the first item as soon as one is added to an empty box; -1 undoes that, so
        // ItemIndex reports no choice until one is made.
        box->setCurrentIndex(-1);
        box->setToolTip(QString::fromLatin1(SpecOf(c.id).hint));
        box->setAccessibleName(QString::fromLatin1(c.name));
        box->setGeometry(c.left, 10, c.width, 24);
        widgets_[Index(c.id)] = box;
    }
    // The label lies under the logo, which takes every mouse action there.
    auto* label1 = new QLabel(panel);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->setGeometry(729, 10, 3, 20);
    widgets_[Index(Ctl::Label1)] = label1;
    auto* image1 = new QLabel(panel);
    image1->setObjectName(QStringLiteral("Image1"));
    image1->setPixmap(Logo(87, 40));
    image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    image1->setGeometry(679, 0, 107, 49);
    image1->setAccessibleName(QStringLiteral("Velmora logo"));
    // A QLabel has no clicked signal, so eventFilter turns mouse presses on the logo into
    // imageClick_. It recognises the logo by its entry in widgets_.
    image1->installEventFilter(this);
    image1->raise();
    widgets_[Index(Ctl::Image1)] = image1;
}

void MainWindow::buildBottomPanel(QWidget* panel) {
    struct Small {
        Ctl id;
        int left, width;
        bool red, tabStop;
    };
    QFont small = font();
    small.setPixelSize(10);
    for (const Small& b : {Small{Ctl::SetDTRBtn, 5, 92, true, false}, Small{Ctl::TxTAB, 105, 100, false, false},
                           Small{Ctl::ClrInMemo, 212, 93, false, true}}) {
        const CtlSpec& s = SpecOf(b.id);
        auto* btn = new QPushButton(QString::fromLatin1(s.caption), panel);
        btn->setObjectName(QString::fromLatin1(CtlName(b.id)));
        btn->setFont(small);
        btn->setToolTip(QString::fromLatin1(s.hint));
        btn->setAutoDefault(false);
        // ClickFocus keeps a button out of the Tab chain while a click can still focus it; of
        // these three, only ClrInMemo is a Tab stop.
        btn->setFocusPolicy(b.tabStop ? Qt::StrongFocus : Qt::ClickFocus);
        if (b.red) {
            // The palette, not a style sheet: a style sheet would colour the
            // button's tool tip too.
            QPalette pal = btn->palette();
            // The red is worked out from the button's background colour in the current palette, so
            // that it suits dark and light themes alike.
            pal.setColor(QPalette::ButtonText, ReadableRed(pal.color(QPalette::Button)));
            btn->setPalette(pal);
        }
        btn->setGeometry(b.left, 10, b.width, 17);
        widgets_[Index(b.id)] = btn;
    }
    gauge_ = new GaugeWidget(panel);
    gauge_->setObjectName(QStringLiteral("load2"));
    gauge_->setVisible(false);
    // Installed after gauge_ is created, because eventFilter uses gauge_ on each resize of this
    // panel.
    panel->installEventFilter(this);
}

// A new top-level menu starts whenever the menu name differs from the previous entry's, so entries
// of one menu must stay adjacent; a second run of "File" would create a second File menu. At least
// one Settings entry is needed, as the items added after the loop go into that menu.
void MainWindow::buildMenu() {
    struct Item {
        Ctl id;
        const char* menu;
    };
    QMenu* current = nullptr;
    QMenu* settings = nullptr;
    const char* currentName = "";
    for (const Item& it :
         {Item{Ctl::FileLoad, "File"}, Item{Ctl::FileReload, "File"}, Item{Ctl::Upload, "File"},
          Item{Ctl::OpenLogFile, "File"}, Item{Ctl::CloseLogFile, "File"}, Item{Ctl::Quit2, "File"},
          Item{Ctl::COMPort1, "Settings"}, Item{Ctl::CMode, "Settings"}, Item{Ctl::Uploadsetting1, "Settings"},
          Item{Ctl::TimeStamps, "Settings"}, Item{Ctl::LogTimeStamps, "Settings"}, Item{Ctl::About1, "Help"},
          Item{Ctl::About2, "Help"}}) {
        if (!current || std::string_view(currentName) != it.menu) {
            current = menuBar()->addMenu(QString::fromLatin1(it.menu));
            currentName = it.menu;
            if (std::string_view(it.menu) == "Settings") settings = current;
        }
        const CtlSpec& s = SpecOf(it.id);
        QAction* a = current->addAction(QString::fromLatin1(s.caption));
        a->setObjectName(QString::fromLatin1(CtlName(it.id)));
        a->setEnabled(s.enabled);
        // Qt flips a checkable action before it emits triggered, so a handler bound in Bind
        // already finds the new state in Checked().
        if (it.id == Ctl::CMode || it.id == Ctl::TimeStamps || it.id == Ctl::LogTimeStamps) a->setCheckable(true);
        actions_[Index(it.id)] = a;
    }
    sendBytes_ = settings->addAction(QStringLiteral("Send bytes..."));
    sendBytes_->setObjectName(QStringLiteral("SendBytes1"));
    sendBytesDialog_ = new SendBytesDialog(this);
    connect(sendBytes_, &QAction::triggered, sendBytesDialog_, &SendBytesDialog::Open);
    // Not a control of the behaviour: only the windows know the monitor.
    lineMonitor_ = settings->addAction(QStringLiteral("Line monitor"));
    lineMonitor_->setObjectName(QStringLiteral("LineMonitor1"));
    lineMonitor_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    // When the shortcut does fire, Qt delivers no key press for it, so the filter does not trigger
    // the action a second time.
    new WindowKeys(this, lineMonitor_);
}

// Meant for one call: each further call adds a connection, and the menu item would then open the
// window more than once. The callback keeps a pointer to this window, which must outlive its use.
void MainWindow::AttachLineMonitor(LineMonitorWindow* w) {
    QObject::connect(lineMonitor_, &QAction::triggered, w, &LineMonitorWindow::Open);
    w->onSendBytes = [this] { sendBytesDialog_->Open(); };
}

void MainWindow::buildStatusBar() {
    statusTimer_ = new QTimer(this);
    statusTimer_->setSingleShot(true);
    connect(statusTimer_, &QTimer::timeout, this, [this] { applyStatus(); });
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(true);
    for (int i = 0; i < 4; ++i) {
        auto* l = new QLabel(QString::fromLatin1(kInitialPanels[i]), bar);
        l->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->setTextFormat(Qt::PlainText);
        l->setAccessibleName(l->text());
        // A fixed size: a new text then asks no layout pass of the window
        // (a stream changes the line count 30 times a second).
        if (i < 3) {
            l->setFixedSize(std::max(kPanelWidths[i], l->sizeHint().width()), l->sizeHint().height());
            bar->addWidget(l);
        } else {
            l->setMinimumWidth(1);
            // Ignored makes the layout disregard the text's width: a long message is cut off
            // instead of widening the window, and the panel takes the space the fixed ones leave.
            l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            bar->addWidget(l, 1);
        }
        panels_[i] = l;
        status_[i] = kInitialPanels[i];
    }
}

bool MainWindow::eventFilter(QObject* o, QEvent* e) {
    // Qt sends a double-click event in place of the second press, so both types count and a fast
    // double click calls imageClick_ twice. Before Bind the callback is empty, yet the press is
    // still consumed.
    if (o == Widget(Ctl::Image1) &&
        (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)) {
        if (imageClick_) imageClick_();
        return true;
    }
    // Any character key on the focused Load button acts as a click; Tab
    // and Alt keys keep their meaning.
    if (o == Widget(Ctl::Download) && e->type() == QEvent::KeyPress && downloadKey_) {
        char byte;
        // byte is set only when KeyByte succeeds. Otherwise the event falls through to the base
        // class and the button handles the key in its usual way.
        if (TxView::KeyByte(*static_cast<QKeyEvent*>(e), byte)) {
            downloadKey_(byte);
            return true;
        }
    }
    if (o == bottom_ && e->type() == QEvent::Resize) {
        // Keeps the gauge at the panel's right edge: a panel 800 wide puts its left side at 430.
        gauge_->setGeometry(bottom_->width() - 370, 0, 370, 36);
    }
    return QMainWindow::eventFilter(o, e);
}

// CloseWindow() goes through close() and so arrives here too, which lets the query stop a close
// the program itself asked for. With no query set, the window closes.
void MainWindow::closeEvent(QCloseEvent* e) {
    if (onCloseQuery && !onCloseQuery()) {
        e->ignore();
        return;
    }
    e->accept();
}

// The connections and callbacks hold the form by reference, so it must outlive the events of this
// window. Call it once: a second call would replace the callbacks but add to the signal
// connections, running those handlers twice per click.
void MainWindow::Bind(TMainForm& form) {
    // Turns a handler into a callable that runs it inside form.Guard. The callable outlives Bind,
    // so it copies the member pointer and refers to the form itself, not to a local.
    auto guard = [&form](void (TMainForm::*handler)()) {
        return [&form, handler] { form.Guard([&] { (form.*handler)(); }); };
    };
    auto button = [&](Ctl c, void (TMainForm::*handler)()) {
        // The cast is unchecked: pass only controls that were created as buttons.
        QObject::connect(static_cast<QAbstractButton*>(Widget(c)), &QAbstractButton::clicked, this, guard(handler));
    };
    auto action = [&](Ctl c, void (TMainForm::*handler)()) {
        QObject::connect(Action(c), &QAction::triggered, this, guard(handler));
    };
    auto combo = [&](Ctl c, void (TMainForm::*handler)()) {
        // activated is emitted for the user's choice, even of the item already selected, but not
        // for setCurrentIndex. SetItemIndex can therefore be called from a handler without running
        // the handler again.
        QObject::connect(static_cast<QComboBox*>(Widget(c)), &QComboBox::activated, this, guard(handler));
    };
    button(Ctl::ConnectBtn, &TMainForm::ConnectButClick);
    button(Ctl::SetDTRBtn, &TMainForm::SetDTRBtnClick);
    combo(Ctl::COMsetting, &TMainForm::COMsettingChange);
    combo(Ctl::Baudsetting, &TMainForm::BaudsettingChange);
    combo(Ctl::Kitsetting, &TMainForm::Kitsettingchange);
    action(Ctl::Quit2, &TMainForm::QuitBtnClick);
    action(Ctl::OpenLogFile, &TMainForm::OpenLogFileClick);
    action(Ctl::CloseLogFile, &TMainForm::CloseLogFileClick);
    action(Ctl::Upload, &TMainForm::UploadClick);
    action(Ctl::CMode, &TMainForm::CModeClick);
    action(Ctl::Uploadsetting1, &TMainForm::Uploadsetting1Click);
    action(Ctl::TimeStamps, &TMainForm::TimeStampsClick);
    action(Ctl::LogTimeStamps, &TMainForm::LogTimeStampsClick);
    sendBytesDialog_->onSend = [&form](BytesView entry, ByteEntryForm kind) {
        Bytes why;
        form.Guard([&] { why = form.SendEnteredBytes(entry, kind); });
        return why;
    };
    button(Ctl::Download, &TMainForm::DownloadClick);
    action(Ctl::FileLoad, &TMainForm::DownloadClick);
    button(Ctl::Relbtn, &TMainForm::FileReloadClick);
    action(Ctl::FileReload, &TMainForm::FileReloadClick);
    button(Ctl::gobtn, &TMainForm::gobtnClick);
    downloadKey_ = [&form](char key) { form.Guard([&] { form.DownloadKeyPress(key); }); };
    Widget(Ctl::Download)->installEventFilter(this);
    button(Ctl::TxTAB, &TMainForm::TxTABClick);
    button(Ctl::ClrInMemo, &TMainForm::ClrInMemoClick);
    rx_->onClick = guard(&TMainForm::RxMemoClick);
    tx_->onKeyDown = [&form](int code) { form.Guard([&] { form.TxMemoKeyDown(code); }); };
    // The receive view is told before the key is handled, so it is prepared by the time an echo of
    // that key can arrive.
    tx_->onKeyPress = [this, &form](char byte) {
        rx_->ExpectEcho();
        form.Guard([&] { form.TxMemoKeyPress(byte); });
    };
    action(Ctl::About2, &TMainForm::About2Click);
    action(Ctl::About1, &TMainForm::About1Click);
    action(Ctl::COMPort1, &TMainForm::COMPort1Click);
    imageClick_ = guard(&TMainForm::Image1Click);
    onCloseQuery = [&form] {
        // Starts as false, so if FormCloseQuery gives no answer the window stays open.
        bool close = false;
        form.Guard([&] { close = form.FormCloseQuery(); });
        return close;
    };
}

// ---- MainView ----

void MainWindow::SetEnabled(Ctl c, bool on) {
    // A Ctl is filed as an action or as a widget, and its slot in the other array stays null. The
    // setters here try both and ignore a control with neither; the getters then return false, an
    // empty text or -1.
    if (QAction* a = Action(c)) a->setEnabled(on);
    if (QWidget* w = Widget(c)) w->setEnabled(on);
}

bool MainWindow::Enabled(Ctl c) const {
    if (QAction* a = Action(c)) return a->isEnabled();
    return Widget(c) && Widget(c)->isEnabled();
}

void MainWindow::SetVisible(Ctl c, bool on) {
    if (QAction* a = Action(c)) a->setVisible(on);
    if (QWidget* w = Widget(c)) w->setVisible(on);
}

bool MainWindow::Visible(Ctl c) const {
    if (QAction* a = Action(c)) return a->isVisible();
    // isVisibleTo asks whether the control would show if the window did, so the answer is right
    // before the window is first shown. It takes a non-const pointer, hence the cast.
    return Widget(c) && Widget(c)->isVisibleTo(const_cast<MainWindow*>(this));
}

void MainWindow::SetCaption(Ctl c, BytesView text) {
    if (QAction* a = Action(c)) a->setText(ToQt(text));
    // Only buttons carry a caption here; for other widgets the text is dropped, and Caption
    // returns an empty one.
    if (auto* b = qobject_cast<QAbstractButton*>(Widget(c))) b->setText(ToQt(text));
}

Bytes MainWindow::Caption(Ctl c) const {
    if (QAction* a = Action(c)) return FromQt(a->text());
    if (auto* b = qobject_cast<QAbstractButton*>(Widget(c))) return FromQt(b->text());
    return {};
}

void MainWindow::SetHint(Ctl c, BytesView text) {
    if (QAction* a = Action(c)) a->setToolTip(ToQt(text));
    if (QWidget* w = Widget(c)) w->setToolTip(ToQt(text));
}

Bytes MainWindow::Hint(Ctl c) const {
    if (QAction* a = Action(c)) return FromQt(a->toolTip());
    if (QWidget* w = Widget(c)) return FromQt(w->toolTip());
    return {};
}

void MainWindow::SetChecked(Ctl c, bool on) {
    if (QAction* a = Action(c)) a->setChecked(on);
}

bool MainWindow::Checked(Ctl c) const { return Action(c) && Action(c)->isChecked(); }

void MainWindow::SetItemIndex(Ctl c, int index) {
    if (auto* box = qobject_cast<QComboBox*>(Widget(c))) box->setCurrentIndex(index);
}

int MainWindow::ItemIndex(Ctl c) const {
    auto* box = qobject_cast<QComboBox*>(Widget(c));
    return box ? box->currentIndex() : -1;
}

void MainWindow::SetFocus(Ctl c) {
    if (QWidget* w = Widget(c)) w->setFocus(Qt::OtherFocusReason);
}

// Stores the text first, so whichever update comes next shows the latest one. A panel outside 0 to
// 3 makes at() throw.
void MainWindow::SetStatus(int panel, BytesView text) {
    status_.at(panel).assign(text);
    // Already due: the timer shows the latest texts. No clock read then, as
    // a line count set for every received line would pay one per line.
    if (statusDue_ || statusWithBatch_) return;
    // A stream's line count changes with every batch: painted in the
    // view's frame, not in frames (and wake-ups) of its own between them.
    if (rx_->StreamBatchDue()) {
        // No timer is started on this path; rx_->onFlushed does the update.
        statusWithBatch_ = true;
        return;
    }
    if (sinceStatus_.isValid()) {
        const qint64 since = sinceStatus_.elapsed();
        if (since < kStatusMs) {
            // Waits only for the rest of the interval: with the last update 12 ms ago, the timer
            // runs for 18 ms. Further texts in that time are stored and share the one update.
            statusTimer_->start(static_cast<int>(kStatusMs - since));
            statusDue_ = true;
            return;
        }
    }
    applyStatus();
}

// Also reached early, from a flushed batch or FlushStatus, so it cancels a running timer. Both
// flags must be cleared, or SetStatus would go on returning early and schedule nothing more.
void MainWindow::applyStatus() {
    statusTimer_->stop();
    statusDue_ = false;
    statusWithBatch_ = false;
    sinceStatus_.restart();
    for (int i = 0; i < 4; ++i) {
        QString t = ToQt(status_[i]);
        // Skipping unchanged texts spares the label a repaint and the accessible name a needless
        // change.
        if (panels_[i]->text() == t) continue;
        panels_[i]->setText(t);
        panels_[i]->setAccessibleName(t);
    }
}

// Returns the text last written, which the label may not show yet.
Bytes MainWindow::Status(int panel) const { return status_.at(panel); }

void MainWindow::SetWindowCaption(BytesView text) { setWindowTitle(ToQt(text)); }

Bytes MainWindow::WindowCaption() const { return FromQt(windowTitle()); }

Gauge& MainWindow::Load2() { return *gauge_; }

}  // namespace pilotrix::ui
