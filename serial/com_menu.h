#pragma once
#include <array>

#include "core/app_state.h"
#include "platform/com_menu_view.h"
#include "platform/dialogs.h"
#include "serial/link_state.h"
#include "serial/port_devices.h"

namespace pilotrix {

// The COM settings dialog's behaviour. Program entry creates it after the
// start-up routine; creation is what makes it available.
class TComMenu final : public ComMenuEvents, public ModalDialog {
public:
    // A null view is a dialog without a window: showing it closes it at once.
    TComMenu(AppState& st, ComDeviceChoice& choice, ComMenuView* view) : st_(st), choice_(choice), view_(view) {
        FormCreate(st);
    }
    TComMenu(const TComMenu&) = delete;
    TComMenu& operator=(const TComMenu&) = delete;

    static void FormCreate(AppState& st) { st.ComDialogReady = true; }
    // Returns when the dialog is closed; ComDialogAccepted tells how.
    void ShowModal() override;

    void FormActivate() override;
    void Button1Click() override;
    void Button2Click() override;
    void PortGroupClick() override;

    // Where the device list is looked for (tests use folders of their own).
    void SetDeviceRoots(DeviceRoots roots) { roots_ = std::move(roots); }

private:
    void showDevice();
    AppState& st_;
    ComDeviceChoice& choice_;
    ComMenuView* view_;
    DeviceRoots roots_;
    // The device of each COM number as the dialog shows it, and as it
    // showed it when it opened.
    std::array<Bytes, 4> devices_, devicesAtOpen_;
    int shownPort_ = -1;
};

}  // namespace pilotrix
