#pragma once
#include <vector>

#include "platform/bytes.h"

namespace pilotrix {

// What a file dialog is for: picking a file to read, a file to write that
// may replace an existing one after the standard question, or a new name
// that never replaces one (the caller refuses an existing name).
enum class FileAction { Open, Save, SaveNew };

// The main window's one file dialog; its settings stay between uses.
// Folder and file names are file-system bytes; the title is a text.
class FileDialog {
public:
    virtual ~FileDialog() = default;
    virtual void SetAction(FileAction a) = 0;
    virtual FileAction Action() const = 0;
    virtual void SetFilterIndex(int oneBased) = 0;
    virtual int FilterIndex() const = 0;
    virtual void SetTitle(BytesView t) = 0;
    virtual Bytes Title() const = 0;
    virtual void SetInitialDir(BytesView d) = 0;
    virtual Bytes InitialDir() const = 0;
    virtual void SetFileName(BytesView f) = 0;
    virtual Bytes FileName() const = 0;
    // Modal; events keep flowing. True when confirmed; FileName() then
    // holds the chosen full path.
    virtual bool Execute() = 0;
};

// A dialog of the main window, shown modally: returns when it is closed,
// with events flowing meanwhile.
class ModalDialog {
public:
    virtual ~ModalDialog() = default;
    virtual void ShowModal() = 0;
};

enum class MsgIcon { None, Stop, Warning, Information };
enum class MsgButtons { Ok, OkCancel };
enum class MsgResult { Ok, Cancel };

// Message boxes, beep and help: the desktop services the behaviour uses.
class Desktop {
public:
    virtual ~Desktop() = default;
    // The system's message box with the program's own caption, buttons and icon.
    virtual MsgResult MessageBox(BytesView text, BytesView caption, MsgButtons b, MsgIcon icon) = 0;
    // The toolkit's message dialog: caption "Warnung" or "Information", one OK.
    virtual void ShowMessageDlg(BytesView text, MsgIcon kind) = 0;
    // Plain box with the application's title as caption and one OK.
    virtual void ShowMessage(BytesView text) = 0;
    // The application's general error report (title caption, stop icon).
    virtual void ErrorReport(BytesView text) = 0;
    virtual void Beep() = 0;
    // One line on the standard error, for whoever started the program (a
    // script, an IDE); the newline is added.
    virtual void ErrorLine(BytesView line) = 0;
    // The kit's lines on the standard output during a job's test steps:
    // UTF-8, each ended by a newline; written at once (the steps hand on
    // what a received chunk completed).
    virtual void OutputLines(BytesView /*lines*/) {}
    // Whether a download's progress is shown on stderr (a terminal), and
    // the progress itself: line n of m, percent of the bytes.
    virtual bool ShowsProgress() const { return false; }
    virtual void Progress(BytesView /*file*/, int /*line*/, int /*lines*/, int /*percent*/) {}
    // The help viewer, a window of its own that stays open: the first
    // request opens the file at its contents page (false when it could not,
    // after the viewer has said why), the second jumps to a topic by its
    // context string.
    virtual bool HelpContents(BytesView helpFile) = 0;
    virtual void HelpTopic(BytesView helpFile, BytesView topic) = 0;
    // The program's own full path ("" when unknown).
    virtual Bytes ProgramPath() const = 0;
    // The locale's short date and long time texts, for now.
    virtual Bytes DateText() const = 0;
    virtual Bytes TimeText() const = 0;
};

}  // namespace pilotrix
