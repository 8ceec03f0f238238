/*
 * Builds a small modal sheet with logo, program name, description and version, at fixed pixel
 * positions without a layout. The constructor sets palette and font first, because MakeTexts
 * derives the label fonts and colours from them. Escape and the window manager's close request are
 * both turned down, so the sheet ends through Button1Click. Each time it is shown it centres
 * itself on its screen.
 */
#include "ui/info_sheet.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "ui/pictures.h"
#include "ui/window_rules.h"

#ifndef PILOTRIX_VERSION
#error "PILOTRIX_VERSION comes from the build"
#endif
#ifndef PILOTRIX_CHANGE_DATE
#error "PILOTRIX_CHANGE_DATE comes from the build"
#endif

namespace pilotrix::ui {

// Both macros have to be string literals, as QStringLiteral takes nothing else. The two-argument
// arg fills both places in one pass, so a percent sign in the first value is not taken for a
// place.
QString VersionLine() {
    return QStringLiteral("Version %1 (%2)")
        .arg(QStringLiteral(PILOTRIX_VERSION), QStringLiteral(PILOTRIX_CHANGE_DATE));
}

InfoSheet::InfoSheet(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Infosheet"));
    setWindowTitle(QStringLiteral("Infosheet"));
    setWindowIcon(WindowIcon());
    // A title bar without buttons or system menu.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    // The children sit at absolute positions, so another size would only cut them off or leave a
    // gap.
    setFixedSize(474, 213);
    ModalToParent(this);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);  // readable under a dark desktop palette too
    setPalette(pal);
    QFont base = font();
    // Set in pixels, not points, so that the text keeps its proportion to the fixed geometry
    // whatever the desktop's font size.
    base.setPixelSize(12);
    setFont(base);

    image1_ = new QLabel(this);
    image1_->setObjectName(QStringLiteral("Image1"));
    image1_->setGeometry(10, 10, 198, 119);
    image1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Wider than the design's 149 by 84: our logo's lettering needs the room.
    image1_->setPixmap(Logo(190, 72));
    image1_->setAccessibleName(QStringLiteral("Velmora logo"));
    image1_->setToolTip(QStringLiteral("Velmora Microsystems, Starterkit support"));

    MakeTexts(pal);

    button1_ = new QPushButton(QStringLiteral("Close"), this);
    button1_->setObjectName(QStringLiteral("Button1"));
    button1_->setAccessibleName(button1_->text());
    button1_->setGeometry(134, 172, 218, 30);
    connect(button1_, &QPushButton::clicked, this, [this] { Button1Click(); });
}

// Call it after setFont: the bold and title fonts are copies of font() at this moment.
void InfoSheet::MakeTexts(const QPalette& pal) {
    QFont bold = font();
    bold.setBold(true);
    label1_ = new QLabel(QStringLiteral("Velmora Starterkit Pilotrix "), this);
    label1_->setObjectName(QStringLiteral("Label1"));
    QFont title = bold;
    title.setPixelSize(20);
    label1_->setFont(title);
    QPalette red = pal;
    red.setColor(QPalette::WindowText, ReadableRed(Qt::white));
    label1_->setPalette(red);
    label1_->setWordWrap(true);
    // Two lines: our fonts are wider than the design's.
    label1_->setGeometry(236, 10, 235, 52);

    label2_ = new QLabel(QStringLiteral("A Linux based terminal and download tool for the Velmora 8-bit, 16-bit and "
                                        "32-bit starter kits."),
                         this);
    label2_->setObjectName(QStringLiteral("Label2"));
    label2_->setFont(bold);
    label2_->setWordWrap(true);
    label2_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Nothing moves by itself here. Label1 ends at 10 + 52 = 62, this label runs from 66 to 66 +
    // 70 = 136, and Label3 starts at 142; a taller label means moving those below it.
    label2_->setGeometry(236, 66, 221, 70);

    label3_ = new QLabel(VersionLine(), this);
    label3_->setObjectName(QStringLiteral("Label3"));
    label3_->setFont(bold);
    label3_->setAlignment(Qt::AlignCenter);
    label3_->setGeometry(108, 142, 309, 27);

    for (QLabel* l : {label1_, label2_, label3_}) {
        // Left to itself a QLabel guesses whether its text is markup; these are shown as they are.
        l->setTextFormat(Qt::PlainText);
        l->setAccessibleName(l->text());
    }
}

void InfoSheet::Button1Click() { done(QDialog::Accepted); }

// QDialog would take Escape as a reject and close. The event is accepted so that it does not
// travel on to the parent; other keys work as usual.
void InfoSheet::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

// spontaneous() is true for events from the window system and false for a close() made by the
// program, which still goes through.
void InfoSheet::closeEvent(QCloseEvent* e) {
    // Without a close box the window manager's close request is refused.
    if (e->spontaneous()) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void InfoSheet::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    AskNoTitleButtons(this);
    // For a free area of 1920 by 1080 at the origin the centre is (959, 539) and the sheet's own
    // is (236, 106), so it moves to (723, 433).
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    button1_->setFocus(Qt::OtherFocusReason);
}

}  // namespace pilotrix::ui
