#pragma once
#include <functional>
#include <memory>

#include "core/info_sheet.h"
#include "core/main_form.h"
#include "serial/com_menu.h"
#include "upload/upload_settings.h"

namespace pilotrix {

// The dialogs' windows, as the platform makes them.
struct DialogWindows {
    std::function<void()> infosheet;  // shows the info sheet modally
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
