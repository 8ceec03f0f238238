#pragma once
#include "core/app_state.h"
#include "platform/dialogs.h"
#include "platform/upload_settings_view.h"

namespace pilotrix {

// The upload settings dialog's behaviour. A mode picked in it is in force
// at once; the texts and the terminal output choice from OK.
class TUploadsettings final : public UploadSettingsEvents, public ModalDialog {
public:
    // A null view is a dialog without a window: showing it closes it at once.
    TUploadsettings(AppState& st, Desktop& desktop, UploadSettingsView* view)
        : st_(st), desktop_(desktop), view_(view) {
        FormCreate(st);
    }
    TUploadsettings(const TUploadsettings&) = delete;
    TUploadsettings& operator=(const TUploadsettings&) = delete;

    static void FormCreate(AppState& st) { st.UploadDialogReady = true; }
    void ShowModal() override {
        if (view_) view_->ShowModal(*this);
    }

    void FormActivate() override;
    void modeClick() override;
    void Button1Click() override;
    void Button2Click() override;

private:
    AppState& st_;
    Desktop& desktop_;
    UploadSettingsView* view_;
};

}  // namespace pilotrix
