#pragma once
#include <utility>

#include "platform/dialogs.h"

namespace pilotrix {

// The program's desktop, as if the program were the executable at `path`:
// what goes beside the program (the capture's working file) goes there, not
// beside the test. Beeps can be kept quiet.
class DesktopAsProgram final : public Desktop {
public:
    DesktopAsProgram(Desktop& in, Bytes path, bool beeps = true) : in_(in), path_(std::move(path)), beeps_(beeps) {}
    MsgResult MessageBox(BytesView t, BytesView c, MsgButtons b, MsgIcon i) override {
        return in_.MessageBox(t, c, b, i);
    }
    void ShowMessageDlg(BytesView t, MsgIcon k) override { in_.ShowMessageDlg(t, k); }
    void ShowMessage(BytesView t) override { in_.ShowMessage(t); }
    void ErrorReport(BytesView t) override { in_.ErrorReport(t); }
    void Beep() override {
        if (beeps_) in_.Beep();
    }
    void ErrorLine(BytesView l) override { in_.ErrorLine(l); }
    void OutputLines(BytesView l) override { in_.OutputLines(l); }
    bool HelpContents(BytesView f) override { return in_.HelpContents(f); }
    void HelpTopic(BytesView f, BytesView t) override { in_.HelpTopic(f, t); }
    Bytes ProgramPath() const override { return path_; }
    Bytes DateText() const override { return in_.DateText(); }
    Bytes TimeText() const override { return in_.TimeText(); }

private:
    Desktop& in_;
    Bytes path_;
    bool beeps_;
};

}  // namespace pilotrix
