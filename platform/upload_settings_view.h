#pragma once
#include "platform/bytes.h"

namespace pilotrix {

inline constexpr const char kUploadSettingsCaption[] = "Upload settings";
inline constexpr const char* kUploadModeItems[] = {"manual (using File - Upload)", "automatic once",
                                                   "automatic continously"};

// What the upload settings window reports to its behaviour.
class UploadSettingsEvents {
public:
    virtual void FormActivate() = 0;
    virtual void modeClick() = 0;     // the user picked a mode item
    virtual void Button1Click() = 0;  // OK
    virtual void Button2Click() = 0;  // Help

protected:
    ~UploadSettingsEvents() = default;
};

// The upload settings dialog's window; it keeps its controls' contents
// between showings.
class UploadSettingsView {
public:
    virtual ~UploadSettingsView() = default;
    // Selecting from the program does not raise modeClick; the behaviour
    // does that itself when the selection changes.
    virtual void SetModeIndex(int index) = 0;
    virtual int ModeIndex() const = 0;
    virtual void SetEditsEnabled(bool on) = 0;
    virtual Bytes StartText() const = 0;
    virtual Bytes StopText() const = 0;
    virtual bool NoTerminalOutput() const = 0;  // "no terminal output " checked
    // Modal, events keep flowing: runs FormActivate as it shows, the
    // handlers on clicks, and returns once the window is closed (OK or the
    // close box).
    virtual void ShowModal(UploadSettingsEvents& events) = 0;
    virtual void Close() = 0;
};

}  // namespace pilotrix
