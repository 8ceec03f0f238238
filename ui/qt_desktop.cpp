#include "ui/qt_desktop.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <ctime>

#include "core/main_form.h"
#include "platform/stderr_lines.h"
#include "platform/main_layout.h"
#include "ui/text.h"
#include "ui/window_rules.h"

namespace pilotrix::ui {

namespace {

bool gBoxesRefused = false;

QMessageBox::Icon IconOf(MsgIcon i) {
    switch (i) {
        case MsgIcon::Stop: return QMessageBox::Critical;
        case MsgIcon::Warning: return QMessageBox::Warning;
        case MsgIcon::Information: return QMessageBox::Information;
        case MsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// A box that shows its text's lines as the program broke them: Qt's box
// turns wrapping on whenever it sizes itself and the text is wider than half
// the screen (or 500 pixels), which re-wraps lines that fit well.
class LinesBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    bool event(QEvent* e) override {
        const bool r = QMessageBox::event(e);
        if (isVisible() && !tooWide_) {
            auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            if (label && label->wordWrap()) {
                label->setWordWrap(false);
                layout()->activate();
                const QSize want = layout()->sizeHint();
                // A line wider than the screen is still wrapped.
                if (screen() && want.width() > screen()->availableGeometry().width()) {
                    tooWide_ = true;
                    label->setWordWrap(true);
                    layout()->activate();
                } else {
                    setFixedSize(want);
                }
            }
        }
        return r;
    }

private:
    bool tooWide_ = false;
};

MsgResult Run(QWidget* parent, const QString& caption, BytesView text, MsgIcon icon, bool withCancel) {
    if (gBoxesRefused) return MsgResult::Cancel;
    // A box asked for while a dialog is open belongs to the dialog: on top
    // of it, and the focus goes back to it, not to the blocked window.
    if (QWidget* dialog = QApplication::activeModalWidget()) parent = dialog;
    LinesBox box(IconOf(icon), caption, MessageText(text), QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = withCancel ? box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole) : nullptr;
    box.setDefaultButton(ok);
    ModalToParent(&box);
    box.setEscapeButton(cancel ? static_cast<QAbstractButton*>(cancel) : ok);
    box.exec();
    return box.clickedButton() == ok ? MsgResult::Ok : MsgResult::Cancel;
}

Bytes Strftime(const char* fmt) {
    std::setlocale(LC_TIME, "");
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[128];
    std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    // The locale's texts are UTF-8 here; keep them in the code page inside.
    return FromQt(QString::fromLocal8Bit(buf, static_cast<qsizetype>(n)));
}

}  // namespace

void SetBoxesRefused() { gBoxesRefused = true; }
bool BoxesRefused() { return gBoxesRefused; }

MsgResult QtDesktop::MessageBox(BytesView text, BytesView caption, MsgButtons b, MsgIcon icon) {
    return Run(parent_, ToQt(caption), text, icon, b == MsgButtons::OkCancel);
}

void QtDesktop::ShowMessageDlg(BytesView text, MsgIcon kind) {
    Run(parent_, kind == MsgIcon::Warning ? QStringLiteral("Warnung") : QStringLiteral("Information"), text, kind,
        false);
}

void QtDesktop::ShowMessage(BytesView text) {
    Run(parent_, QString::fromLatin1(kAppTitle), text, MsgIcon::None, false);
}

void QtDesktop::ErrorReport(BytesView text) {
    Run(parent_, QString::fromLatin1(kAppTitle), text, MsgIcon::Stop, false);
}

void QtDesktop::Beep() { QApplication::beep(); }

void QtDesktop::ErrorLine(BytesView line) { StderrLine(line); }

// One write a received chunk, not one a line, and at once: a CI log shows
// the program's output as it comes. Straight to the descriptor: through
// stdio's buffer every byte of a long stream would be copied once more.
void QtDesktop::OutputLines(BytesView lines) {
    std::fflush(stdout);  // anything stdio holds goes first
    // A closed pipe or stdout: the job goes on, its verdict unchanged.
    (void)WriteAllTo(STDOUT_FILENO, lines);
}

bool QtDesktop::ShowsProgress() const { return ::isatty(STDERR_FILENO) == 1; }

// At most four updates a second; the last line of a download always shows.
void QtDesktop::Progress(BytesView file, int line, int lines, int percent) {
    const auto now = std::chrono::steady_clock::now();
    if (line < lines && progressShown_ && now - lastProgress_ < std::chrono::milliseconds(250)) return;
    progressShown_ = true;
    lastProgress_ = now;
    StderrProgress("pilotrix: " + Bytes(file) + ": line " + std::to_string(line) + " of " + std::to_string(lines) +
                   " (" + std::to_string(percent) + " %)");
}

QtDesktop::~QtDesktop() { StderrProgressEnd(); }

bool QtDesktop::HelpContents(BytesView helpFile) {
    if (!help_) help_ = std::make_unique<HelpViewer>();
    return help_->OpenContents(PathToQt(helpFile));
}

void QtDesktop::HelpTopic(BytesView helpFile, BytesView topic) {
    if (!help_) help_ = std::make_unique<HelpViewer>();
    help_->JumpTo(PathToQt(helpFile), ToQt(topic));
}

Bytes QtDesktop::ProgramPath() const { return PathFromQt(QCoreApplication::applicationFilePath()); }

Bytes QtDesktop::DateText() const { return Strftime("%x"); }

Bytes QtDesktop::TimeText() const { return Strftime("%X"); }

QtFileDialog::QtFileDialog(QWidget* parent, Mode mode) : parent_(parent), mode_(mode) {
    // The layout's "c:\" is the user's home here.
    initialDir_ = PathFromQt(QDir::homePath());
}

bool QtFileDialog::Execute() {
    if (gBoxesRefused) return false;
    if (mode_ == Mode::SaveText) return runSave();
    QFileDialog dlg(parent_, ToQt(title_));
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    ModalToParent(&dlg);
    dlg.setFileMode(QFileDialog::AnyFile);
    // A save-style button for a file to write; Qt asks before a replace,
    // except for a new name, which the caller never lets replace a file.
    dlg.setAcceptMode(action_ == FileAction::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, action_ != FileAction::Save);
    QStringList filters;
    for (int i = 1; i <= kFileFilterCount; ++i)
        filters << QStringLiteral("%1 (%2)").arg(
            QString::fromLatin1(kFileFilters[i].description),
            QString::fromLatin1(kFileFilters[i].patterns).replace(QLatin1Char(';'), QLatin1Char(' ')));
    dlg.setNameFilters(filters);
    if (filterIndex_ >= 1 && filterIndex_ <= kFileFilterCount) dlg.selectNameFilter(filters[filterIndex_ - 1]);
    dlg.setDirectory(PathToQt(initialDir_));
    if (!fileName_.empty()) dlg.selectFile(PathToQt(fileName_));
    running_ = &dlg;
    bool ok = dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty();
    running_ = nullptr;
    if (!ok) return false;
    fileName_ = PathFromQt(dlg.selectedFiles().first());
    filterIndex_ = static_cast<int>(filters.indexOf(dlg.selectedNameFilter())) + 1;
    return true;
}

// Names are file-system bytes both ways, so a name in any alphabet is
// written where the user chose.
bool QtFileDialog::runSave() {
    QFileDialog dlg(parent_, ToQt(title_));
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    ModalToParent(&dlg);
    const QStringList filters = {QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")};
    dlg.setNameFilters(filters);
    if (filterIndex_ >= 1 && filterIndex_ <= 2) dlg.selectNameFilter(filters[filterIndex_ - 1]);
    dlg.setDirectory(QFile::decodeName(QByteArray::fromStdString(initialDir_)));
    if (!fileName_.empty()) dlg.selectFile(QFile::decodeName(QByteArray::fromStdString(fileName_)));
    running_ = &dlg;
    bool ok = dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty();
    running_ = nullptr;
    if (!ok) return false;
    const QString chosen = dlg.selectedFiles().first();
    fileName_ = QFile::encodeName(chosen).toStdString();
    initialDir_ = QFile::encodeName(QFileInfo(chosen).absolutePath()).toStdString();
    filterIndex_ = static_cast<int>(filters.indexOf(dlg.selectedNameFilter())) + 1;
    return true;
}

}  // namespace pilotrix::ui
