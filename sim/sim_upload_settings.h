/*
 * Runs the upload settings dialog from a script. ShowModal lets the form set itself up through
 * FormActivate, records the mode and edit state that result, and then runs the next answer, which
 * plays the user through Pick and the Press methods and must leave the dialog closed.
 */
#pragma once
#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/upload_settings_view.h"

namespace pilotrix::sim {

// The upload settings dialog without widgets, in its state at creation:
// manual selected, "S0" and "S8", "no terminal output " checked.
class SimUploadSettingsView final : public UploadSettingsView {
public:
    void SetModeIndex(int index) override { mode = index; }
    int ModeIndex() const override { return mode; }
    void SetEditsEnabled(bool on) override { editsEnabled = on; }
    Bytes StartText() const override { return startText; }
    Bytes StopText() const override { return stopText; }
    bool NoTerminalOutput() const override { return noTerminalOutput; }
    void ShowModal(UploadSettingsEvents& events) override {
        if (answers.empty()) throw std::logic_error("upload settings shown with no answer scripted");
        events_ = &events;
        open_ = true;
        events.FormActivate();
        shown.push_back({mode, editsEnabled});
        // Taken off the queue before it runs, so the answer can itself add further answers.
        auto answer = std::move(answers.front());
        answers.pop_front();
        answer(*this);
        if (open_) throw std::logic_error("the scripted answer left the upload settings open");
        events_ = nullptr;
    }
    void Close() override { open_ = false; }

    // Test side: what the user does while the dialog is open.
    void Pick(int index) {
        // Stored before the event, so a handler that asks for ModeIndex gets the new choice.
        mode = index;
        events_->modeClick();
    }
    void PressOk() { events_->Button1Click(); }
    void PressHelp() { events_->Button2Click(); }
    void CloseBox() { Close(); }

    std::deque<std::function<void(SimUploadSettingsView&)>> answers;
    struct Shown {
        int mode;
        bool editsEnabled;
    };
    std::vector<Shown> shown;
    int mode = 0;
    bool editsEnabled = false;
    Bytes startText = "S0", stopText = "S8";
    bool noTerminalOutput = true;

private:
    // Set by ShowModal; Pick, PressOk and PressHelp need it, so they belong inside an answer.
    UploadSettingsEvents* events_ = nullptr;
    bool open_ = false;
};

}  // namespace pilotrix::sim
