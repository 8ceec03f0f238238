/*
 * Lays out the upload settings window and turns its clicks into calls on the UploadSettingsEvents
 * object given to ShowModal. That object is attached only while ShowModal runs; at other times
 * mode, Help and OK clicks do nothing. The widgets themselves hold the settings, which are set and
 * read through the UploadSettingsView methods. OK only reports its click: the window goes away
 * through Close() or QDialog's own closing.
 */
#include "ui/upload_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/pictures.h"
#include "ui/text.h"
#include "ui/window_rules.h"

namespace pilotrix::ui {

UploadDialog::UploadDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Uploadsettings"));
    setWindowTitle(QString::fromLatin1(kUploadSettingsCaption));
    setWindowIcon(WindowIcon());
    resize(305, 345);
    ModalToParent(this);

    MakeModeGroup();
    MakeSequenceEdits();
    termOutput_ = new QCheckBox(QStringLiteral("no terminal output "), this);
    termOutput_->setObjectName(QStringLiteral("termoutput"));
    termOutput_->setGeometry(24, 240, 180, 17);
    termOutput_->setChecked(true);

    MakeButtons();

    // Needs the widgets made above. Linking the first mode button is enough, as MoveTabFocus
    // enters the radio set at its checked button.
    setTabOrder(mode_->button(0), start_);
    setTabOrder(start_, stop_);
    setTabOrder(stop_, ok_);
    setTabOrder(ok_, termOutput_);
    setTabOrder(termOutput_, help_);
}

void UploadDialog::MakeModeGroup() {
    modeBox_ = new QGroupBox(QStringLiteral("Upload mode"), this);
    modeBox_->setObjectName(QStringLiteral("mode"));
    modeBox_->setGeometry(24, 16, 249, 121);
    auto* v = new QVBoxLayout(modeBox_);
    mode_ = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(QString::fromLatin1(kUploadModeItems[i]), modeBox_);
        v->addWidget(r);
        // The id equals the index in kUploadModeItems, so ModeIndex gives 0 to 2.
        mode_->addButton(r, i);
    }
    mode_->button(0)->setChecked(true);
    // idClicked comes from clicks, not from setChecked, so SetModeIndex cannot set off modeClick.
    connect(mode_, &QButtonGroup::idClicked, this, [this](int) {
        if (events_) events_->modeClick();
    });
}

void UploadDialog::MakeSequenceEdits() {
    auto* label1 = new QLabel(QStringLiteral("start when receiving :"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->setGeometry(24, 152, 137, 16);
    start_ = new QLineEdit(QStringLiteral("S0"), this);
    start_->setObjectName(QStringLiteral("startseq"));
    start_->setGeometry(160, 150, 113, 24);
    start_->setAccessibleName(label1->text());
    label1->setBuddy(start_);

    auto* labelStop = new QLabel(QStringLiteral("stop after receiving : "), this);
    labelStop->setObjectName(QStringLiteral("Labelstop"));
    labelStop->setGeometry(24, 192, 137, 16);
    stop_ = new QLineEdit(QStringLiteral("S8"), this);
    stop_->setObjectName(QStringLiteral("stopseq"));
    stop_->setGeometry(160, 190, 113, 24);
    stop_->setAccessibleName(labelStop->text());
    labelStop->setBuddy(stop_);
}

void UploadDialog::MakeButtons() {
    help_ = new QPushButton(QStringLiteral("Help"), this);
    help_->setObjectName(QStringLiteral("Button2"));
    help_->setGeometry(24, 272, 89, 25);
    // Keeps Qt from choosing a default button as focus moves; keyPressEvent routes Enter instead.
    help_->setAutoDefault(false);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("Button1"));
    ok_->setGeometry(176, 272, 97, 25);
    ok_->setAutoDefault(false);
    connect(help_, &QPushButton::clicked, this, [this] {
        if (events_) events_->Button2Click();
    });
    connect(ok_, &QPushButton::clicked, this, [this] {
        if (events_) events_->Button1Click();
    });
}

void UploadDialog::SetModeIndex(int index) {
    // An index without a button leaves the selected mode as it is.
    if (QAbstractButton* b = mode_->button(index)) b->setChecked(true);
}

int UploadDialog::ModeIndex() const { return mode_->checkedId(); }

void UploadDialog::SetEditsEnabled(bool on) {
    start_->setEnabled(on);
    stop_->setEnabled(on);
}

Bytes UploadDialog::StartText() const { return FromQt(start_->text()); }

Bytes UploadDialog::StopText() const { return FromQt(stop_->text()); }

bool UploadDialog::NoTerminalOutput() const { return termOutput_->isChecked(); }

void UploadDialog::ShowModal(UploadSettingsEvents& events) {
    events_ = &events;
    // Runs before the window shows, so the handler can fill the widgets first; a Close() from here
    // would not stop exec() from opening it.
    events.FormActivate();
    exec();
    // The handler is only borrowed and may be gone after this call.
    events_ = nullptr;
}

void UploadDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // On a 1920x1080 area at 0,0 the default 305x345 window moves to 959-152, 539-172 = 807, 367.
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    if (QAbstractButton* b = mode_->checkedButton()) b->setFocus(Qt::TabFocusReason);
}

// The mode group is one stop, entered at the selected mode.
bool UploadDialog::focusNextPrevChild(bool next) {
    MoveTabFocus(this, next);
    // True even without another stop: the focus stays put and Tab counts as handled.
    return true;
}

// Enter presses a focused button, and OK from anywhere else (the edits
// included), as in every dialog here.
void UploadDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Radio buttons and the check box are no QPushButton, so Enter on them presses OK, as it
        // does with no focus widget.
        if (auto* b = qobject_cast<QPushButton*>(focusWidget())) b->click();
        else ok_->click();
        e->accept();
        return;
    }
    // Escape gets here and QDialog closes the window without Button1Click.
    QDialog::keyPressEvent(e);
}

}  // namespace pilotrix::ui
