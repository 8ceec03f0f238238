/*
 * Passes what a download asks of its DownloadHost straight on to the form, so the download code
 * depends on that interface and not on the form itself. It keeps no state beyond a reference to
 * the form, and being nested in TMainForm it may call the form's private members.
 */
#pragma once
// The form's services as a download reaches them; only the form's assembly
// makes it.
#include "core/main_form.h"
#include "download/download.h"

namespace pilotrix {

struct TMainForm::DownloadServices final : DownloadHost {
    explicit DownloadServices(TMainForm& form) : f(form) {}
    void Send(BytesView bytes) override { f.Send(bytes); }
    void SendPaced(char byte) override { f.SendPaced(byte); }
    void SendEscapeAndSettle() override { f.SendEscapeAndSettle(); }
    void SendAndSettle(BytesView bytes, int intervalMs) override { f.SendAndSettle(bytes, intervalMs); }
    bool LineGone() const override { return f.LineGone(); }
    void NotDone(BytesView step) override { f.NotDone(step); }
    bool Ending() const override { return f.Ending(); }
    bool JobRunning() const override { return f.JobRunning(); }
    void JobFailed(int status, BytesView line) override { f.JobFailed(status, line); }
    void JobDone() override { f.JobDone(); }
    bool BeginSteps() override { return f.BeginSteps(); }
    Bytes PortLabel() const override { return f.PortLabel(); }
    // Quitting takes the same path as the form's quit button.
    void Quit() override { f.QuitBtnClick(); }

    // Not owned: the form must outlive this object.
    TMainForm& f;
};

}  // namespace pilotrix
