#pragma once
#include <functional>

#include "core/app_state.h"
#include "serial/com_menu.h"
#include "upload/upload_settings.h"

namespace pilotrix {

// A modal window of the platform: shows it and returns when it is closed,
// with events flowing meanwhile.
using ShowModalFn = std::function<void()>;

class ModalForm {
public:
    explicit ModalForm(ShowModalFn show) : show_(std::move(show)) {}
    virtual ~ModalForm() = default;
    void ShowModal() {
        if (show_) show_();
    }

private:
    ShowModalFn show_;
};

// The dialogs' behaviour (the COM settings dialog's is serial/com_menu.h,
// the upload settings dialog's upload/upload_settings.h).
// Program entry creates them after the start-up routine has returned;
// creation is what makes them available.
class TInfosheet : public ModalForm {
public:
    TInfosheet(AppState& st, ShowModalFn show) : ModalForm(std::move(show)) { FormCreate(st); }
    static void FormCreate(AppState& st) { st.InfoReady = true; }
};


}  // namespace pilotrix
