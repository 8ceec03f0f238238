#pragma once
#include <functional>

#include "core/app_state.h"
#include "platform/dialogs.h"

namespace pilotrix {

// The info sheet's behaviour: it has none but being there. Program entry
// creates it after the start-up routine; creation is what makes it
// available. `show` shows its window modally.
class TInfosheet final : public ModalDialog {
public:
    TInfosheet(AppState& st, std::function<void()> show) : show_(std::move(show)) { FormCreate(st); }
    static void FormCreate(AppState& st) { st.InfoReady = true; }
    void ShowModal() override {
        if (show_) show_();
    }

private:
    std::function<void()> show_;
};

}  // namespace pilotrix
