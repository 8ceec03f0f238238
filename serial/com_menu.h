#pragma once
#include "core/app_state.h"
#include "platform/com_menu_view.h"

namespace pilotrix {

// The COM settings dialog's behaviour. Program entry creates it after the
// start-up routine; creation is what makes it available.
class TComMenu final : public ComMenuEvents {
public:
    // A null view is a dialog without a window: showing it closes it at once.
    TComMenu(AppState& st, ComMenuView* view) : st_(st), view_(view) { FormCreate(st); }
    TComMenu(const TComMenu&) = delete;
    TComMenu& operator=(const TComMenu&) = delete;

    static void FormCreate(AppState& st) { st.ComDialogReady = true; }
    // Returns when the dialog is closed; ComDialogAccepted tells how.
    void ShowModal();

    void FormActivate() override;
    void Button1Click() override;
    void Button2Click() override;

private:
    AppState& st_;
    ComMenuView* view_;
};

}  // namespace pilotrix
