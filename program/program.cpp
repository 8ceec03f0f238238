/*
 * Runs the form's start-up, then builds the dialogs and lends them to the form.
 */
#include "program/program.h"

namespace pilotrix {

CreatedDialogs StartProgram(TMainForm& form, DialogWindows windows) {
    form.Guard([&] { form.FormActivate(); });
    CreatedDialogs d;
    d.infosheet = std::make_unique<TInfosheet>(form.State(), std::move(windows.infosheet));
    d.comMenu = std::make_unique<TComMenu>(form.State(), form.ComDevices(), windows.comMenu);
    d.uploadSettings = std::make_unique<TUploadsettings>(form.State(), form.DesktopServices(), windows.uploadSettings);
    // The form gets plain pointers; the returned struct owns the dialogs and must outlive their
    // use.
    form.AttachDialogs(d.infosheet.get(), d.comMenu.get(), d.uploadSettings.get());
    return d;
}

}  // namespace pilotrix
