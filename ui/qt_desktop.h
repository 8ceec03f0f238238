#pragma once
#include <QFileDialog>
#include <QWidget>

#include <chrono>
#include <memory>

#include "platform/dialogs.h"
#include "ui/help_viewer.h"

namespace pilotrix::ui {

// From now on no box or file dialog opens (each is answered Cancel at once):
// the program is ending on a signal or the loss of the display.
void SetBoxesRefused();
bool BoxesRefused();

// Message boxes with the toolkit's German captions and buttons, the beep,
// the help viewer, the program's path and the locale's date and time.
// Paths cross to Qt through its file-name encoding, never the code page.
class QtDesktop final : public Desktop {
public:
    explicit QtDesktop(QWidget* parent) : parent_(parent) {}
    ~QtDesktop() override;  // ends a progress line on stderr
    MsgResult MessageBox(BytesView text, BytesView caption, MsgButtons b, MsgIcon icon) override;
    void ShowMessageDlg(BytesView text, MsgIcon kind) override;
    void ShowMessage(BytesView text) override;
    void ErrorReport(BytesView text) override;
    void Beep() override;
    void ErrorLine(BytesView line) override;
    void OutputLines(BytesView lines) override;
    bool ShowsProgress() const override;
    void Progress(BytesView file, int line, int lines, int percent) override;
    bool HelpContents(BytesView helpFile) override;
    void HelpTopic(BytesView helpFile, BytesView topic) override;
    Bytes ProgramPath() const override;
    Bytes DateText() const override;
    Bytes TimeText() const override;
    // The help viewer once help was asked for, else null.
    HelpViewer* Help() const { return help_.get(); }

private:
    QWidget* parent_;
    std::unique_ptr<HelpViewer> help_;
    bool progressShown_ = false;
    std::chrono::steady_clock::time_point lastProgress_;
};

// Qt's own (non-native) file dialog, keeping its settings between uses.
class QtFileDialog final : public FileDialog {
public:
    // Open: a program file to download (the main window's). SaveText: a
    // text file to write, its name in file-system bytes whatever the
    // alphabet.
    enum class Mode { Open, SaveText };
    explicit QtFileDialog(QWidget* parent, Mode mode = Mode::Open);
    void SetAction(FileAction a) override { action_ = a; }
    FileAction Action() const override { return action_; }
    void SetFilterIndex(int oneBased) override { filterIndex_ = oneBased; }
    int FilterIndex() const override { return filterIndex_; }
    void SetTitle(BytesView t) override { title_ = Bytes(t); }
    Bytes Title() const override { return title_; }
    void SetInitialDir(BytesView d) override { initialDir_ = Bytes(d); }
    Bytes InitialDir() const override { return initialDir_; }
    void SetFileName(BytesView f) override { fileName_ = Bytes(f); }
    Bytes FileName() const override { return fileName_; }
    bool Execute() override;
    void SetParentWidget(QWidget* parent) { parent_ = parent; }
    // The dialog while it runs (tests drive it through its file name edit).
    QFileDialog* Running() const { return running_; }

private:
    bool runSave();
    QWidget* parent_;
    FileAction action_ = FileAction::Open;
    Mode mode_;
    int filterIndex_ = 1;
    Bytes title_ = "Download to Starterkit";
    Bytes initialDir_, fileName_;
    QFileDialog* running_ = nullptr;
};

}  // namespace pilotrix::ui
