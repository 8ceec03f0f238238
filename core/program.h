#pragma once
#include <memory>

#include "core/dialog_forms.h"
#include "core/main_form.h"

namespace pilotrix {

struct DialogWindows {
    ShowModalFn infosheet;
    ComMenuView* comMenu = nullptr;
    UploadSettingsView* uploadSettings = nullptr;
};

struct CreatedDialogs {
    std::unique_ptr<TInfosheet> infosheet;
    std::unique_ptr<TComMenu> comMenu;
    std::unique_ptr<TUploadsettings> uploadSettings;
};

// Program entry once the main window exists and is shown: its first
// activation runs the start-up routine, waits included; only when that has
// returned are the three dialogs created, in this order.
CreatedDialogs StartProgram(TMainForm& form, DialogWindows windows);

}  // namespace pilotrix
