/*
 * Checks how the windows look by measuring them: pixels of the logo and the tool tip, rows of the
 * help box, the height and frame of the chat line, and the contrast of text with its background.
 * Luminance feeds Contrast; ColoursOf picks the colour pair for a widget, and ExpectReadable
 * applies both to a whole window. The last test puts a dark palette on the application and runs
 * ExpectReadable over the windows, the help viewer and a message box.
 */
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolTip>

#include <cmath>

#include "program/program.h"
#include "platform/qt/qt_event_loop.h"
#include "serial/posix_serial_port.h"
#include "tests/ui/dialog_rig.h"
#include "ui/com_dialog.h"
#include "ui/help_viewer.h"
#include "ui/info_sheet.h"
#include "ui/main_window.h"
#include "ui/pictures.h"
#include "ui/qt_desktop.h"
#include "ui/upload_dialog.h"

using namespace pilotrix;
using namespace pilotrix::ui;

namespace {

// The contrast ratio of two colours, 1 to 21, as the accessibility
// guidelines reckon it.
double Luminance(const QColor& c) {
    // Turns a gamma-encoded sRGB channel, 0 to 1, into linear light; the weights below add up to
    // 1, so white gives 1 and black 0.
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
double Contrast(const QColor& a, const QColor& b) {
    double la = Luminance(a), lb = Luminance(b);
    // The lighter colour goes on top, so the order of the arguments doesn't matter. White on black
    // gives 1.05 / 0.05 = 21, equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The whole name fits: nothing is drawn in the last columns, where a name
// cut off at the edge would show.
TEST(WindowLook, LogoShowsTheWholeName) {
    for (QSize size : {QSize(87, 40), QSize(190, 72)}) {
        SCOPED_TRACE(size.width());
        QImage img = Logo(size.width(), size.height()).toImage();
        int inkInLastColumns = 0, inkInRightHalf = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = img.width() / 2; x < img.width(); ++x) {
                // Anything darker than lightness 200 counts as ink, so faint smoothing at the
                // edges of letters is ignored.
                bool ink = QColor(img.pixel(x, y)).lightness() < 200;
                inkInRightHalf += ink;
                // At width 87 these are columns 85 and 86; the right half starts at 43.
                if (x >= img.width() - 2) inkInLastColumns += ink;
            }
        EXPECT_EQ(inkInLastColumns, 0);
        // Without this an empty picture would pass the check above.
        EXPECT_GT(inkInRightHalf, 40);  // the name is there
    }
}

// The RESET button's tool tip is in the tool tip's own colours, not its red.
TEST(WindowLook, ResetToolTipInNormalColours) {
    DialogRig rig;
    QWidget* reset = rig.win.Widget(Ctl::SetDTRBtn);
    QToolTip::showText(reset->mapToGlobal(QPoint(5, 5)), reset->toolTip(), reset);
    QLabel* tip = nullptr;
    // Qt shows tool tips in a private label class, so the tip can only be found by class name
    // among the top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible()) tip = qobject_cast<QLabel*>(w);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), "toggles the DTR line");
    QImage img = tip->grab().toImage();
    // One pixel near the right edge at half height stands for the background.
    QColor bg(img.pixel(img.width() - 3, img.height() / 2));
    double best = 1;
    int reddish = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            QColor c(img.pixel(x, y));
            // Smoothed letter edges blend into the background, so the highest contrast found is
            // the one that tells the real text colour.
            best = std::max(best, Contrast(c, bg));
            reddish += c.red() > 150 && c.green() < 100 && c.blue() < 100;
        }
    EXPECT_EQ(reddish, 0);
    EXPECT_GE(best, 4.5);
    QToolTip::hideText();
}

// The upload settings help box shows its five lines as written.
TEST(WindowLook, UploadHelpBoxKeepsItsFiveLines) {
    DialogRig rig;
    int rows = 0, width = 0;
    bool wrap = false;
    QString text;
    WhenModal([&](QWidget*) {
        // Set up before the click on Help, since the help box is modal too. The inner steps close
        // that box, then the outer ones close the upload dialog.
        WhenModal([&](QWidget* box) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(label, nullptr);
            text = label->text();
            // The rows the label lays its text out in, at its width.
            QFontMetrics fm = label->fontMetrics();
            // The height is practically unlimited, so only the label's width can force a wrap. One
            // wrapped line would give 6 rows while the text still has 4 line breaks.
            QRect r = fm.boundingRect(QRect(0, 0, label->contentsRect().width(), 100000),
                                      label->wordWrap() ? int(Qt::TextWordWrap) : 0, text);
            rows = r.height() / fm.lineSpacing();
            wrap = label->wordWrap();
            width = label->contentsRect().width();
            for (QPushButton* b : box->findChildren<QPushButton*>())
                if (b->text() == "OK") b->click();
        });
        QTest::mouseClick(rig.uploadDialog.HelpButton(), Qt::LeftButton);
        rig.uploadDialog.OkButton()->click();
    });
    rig.win.Action(Ctl::Uploadsetting1)->trigger();
    EXPECT_EQ(text.count('\n'), 4) << text.toStdString();
    EXPECT_EQ(rows, 5) << text.toStdString() << " wrap " << wrap << " width " << width;
}

// In chat mode the typing line has a frame, apart from the receive view.
TEST(WindowLook, ChatLineHasAFrame) {
    DialogRig rig;
    auto* tx = static_cast<TxView*>(rig.win.Widget(Ctl::TxMemo));
    // Outside chat mode the line stays in the layout, squeezed to one pixel.
    EXPECT_EQ(tx->height(), 1);
    rig.win.Action(Ctl::CMode)->trigger();
    EXPECT_EQ(tx->height(), 28);
    EXPECT_GT(tx->frameWidth(), 0);
    EXPECT_NE(tx->frameShape(), QFrame::NoFrame);
    // The typed line still fits inside the frame.
    EXPECT_GE(tx->viewport()->height(), tx->fontMetrics().height());
}

// Text colour against what lies behind it, for each kind of widget.
struct Colours {
    QColor fore, back;
};
Colours ColoursOf(QWidget* w) {
    QPalette p = w->palette();
    if (qobject_cast<QAbstractScrollArea*>(w) || qobject_cast<QLineEdit*>(w)) {
        auto* area = qobject_cast<QAbstractScrollArea*>(w);
        // A scroll area draws its text on the viewport, whose palette may differ from the area's
        // own.
        QPalette vp = area ? area->viewport()->palette() : p;
        return {vp.color(QPalette::Text), vp.color(QPalette::Base)};
    }
    if (qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w) || w->inherits("QToolButton"))
        return {p.color(QPalette::ButtonText), p.color(QPalette::Button)};
    // Other widgets may be transparent: what lies behind the text is the nearest ancestor that
    // fills its background, or the window if none does.
    QWidget* under = w;
    while (!under->isWindow() && !under->autoFillBackground()) under = under->parentWidget();
    return {p.color(w->foregroundRole()), under->palette().color(under->backgroundRole())};
}

// Every text-bearing widget of `window` reads at 4.5:1 at least (3:1 for
// large type, as the accessibility guidelines allow).
void ExpectReadable(QWidget* window) {
    SCOPED_TRACE(window->objectName().toStdString());
    // findChildren leaves out the window itself, so it is added by hand.
    QList<QWidget*> all = window->findChildren<QWidget*>();
    all.prepend(window);
    int checked = 0;
    for (QWidget* w : all) {
        // Asks whether the widget would show along with the window, so hidden controls are left
        // out.
        if (!w->isVisibleTo(window) && w != window) continue;
        bool text = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w) ||
                    qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractScrollArea*>(w);
        if (!text) continue;
        if (auto* l = qobject_cast<QLabel*>(w); l && l->text().isEmpty()) continue;  // a picture
        Colours c = ColoursOf(w);
        // QFontInfo gives the size of the font really used, in pixels even if it was set in
        // points. At 20 pixels, bold type needs 3:1 and plain type 4.5:1.
        QFontInfo fi(w->font());
        const bool large = fi.pixelSize() >= 24 || (fi.bold() && fi.pixelSize() >= 18);
        EXPECT_GE(Contrast(c.fore, c.back), large ? 3.0 : 4.5)
            << w->metaObject()->className() << " " << w->objectName().toStdString() << " "
            << c.fore.name().toStdString() << " on " << c.back.name().toStdString();
        ++checked;
    }
    // Fails if the filters above skipped everything, which would otherwise pass unnoticed.
    EXPECT_GT(checked, 0);
}

// White on the 53 grey used for windows and buttons comes to about 12:1, so a failure points to a
// colour that a widget sets for itself or takes from elsewhere.
QPalette DarkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(35, 35, 35));
    p.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(25, 25, 25));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Link, QColor(42, 130, 218));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    return p;
}

// Under a dark desktop palette every window of the program is readable.
TEST(WindowLook, ReadableUnderADarkPalette) {
    // The palette belongs to the whole application; left dark, it would carry over into later
    // tests in the same process.
    const QPalette old = QApplication::palette();
    QApplication::setPalette(DarkPalette());
    {
        // The inner block builds the windows after the dark palette is set and destroys them
        // before the old one returns.
        DialogRig rig;
        ExpectReadable(&rig.win);
        for (QDialog* d : std::initializer_list<QDialog*>{&rig.infoSheet, &rig.comDialog, &rig.uploadDialog}) {
            d->show();
            ExpectReadable(d);
            d->hide();
        }
        HelpViewer help;
        help.OpenContents(QFileInfo(QStringLiteral(PILOTRIX_BIN)).dir().filePath("REDARUDE.HLP"));
        ExpectReadable(&help);
        // Links have a colour role of their own, which ExpectReadable doesn't look at, so they are
        // compared here.
        EXPECT_GE(
            Contrast(help.Browser()->palette().color(QPalette::Link), help.Browser()->palette().color(QPalette::Base)),
            3.0);
        // A help file that can't be opened must leave a readable window as well.
        HelpViewer missing;
        missing.OpenContents(QStringLiteral("/nonexistent/REDARUDE.HLP"));
        ExpectReadable(&missing);
        // The boxes.
        WhenModal([&](QWidget* box) {
            ExpectReadable(box);
            for (QPushButton* b : box->findChildren<QPushButton*>())
                if (b->text() == "OK") b->click();
        });
        // The steps above are set up first because this call waits for an answer; their click on
        // OK ends it.
        rig.desktop.ShowMessage("Upload in progress !\rAbort ?");
    }
    QApplication::setPalette(old);
}

}  // namespace
