#pragma once
#include <memory>
#include <vector>

#include "core/program.h"
#include "sim/sim_event_loop.h"
#include "sim/sim_serial_port.h"
#include "sim/sim_views.h"

namespace pilotrix::sim {

// The whole program on the simulation: one main form on a virtual clock,
// recording views, scripted dialogs and a simulated line.
struct SimRig {
    SimEventLoop loop;
    SimMainView view{loop};
    SimFileDialog filebox;
    SimDesktop desktop{loop};
    SimSerialPort port{loop};
    std::unique_ptr<TMainForm> form;
    CreatedDialogs dialogs;
    int infosheetShown = 0;

    explicit SimRig(std::vector<Bytes> params = {}) {
        form = std::make_unique<TMainForm>(Platform{loop, view, filebox, desktop, port}, std::move(params));
        view.onCloseQuery = [this] {
            bool ok = form->FormCloseQuery();
            if (ok) loop.quit();
            return ok;
        };
    }
    // Program entry: the start-up routine, then the dialogs.
    void Start() {
        dialogs = StartProgram(*form, DialogWindows{[this] { ++infosheetShown; }, {}, {}});
    }
    AppState& st() { return form->State(); }
};

}  // namespace pilotrix::sim
