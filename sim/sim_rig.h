#pragma once
#include <memory>
#include <vector>

#include "core/line_monitor.h"
#include "program/program.h"
#include "sim/sim_com_menu.h"
#include "sim/sim_event_loop.h"
#include "sim/sim_serial_port.h"
#include "sim/sim_upload_settings.h"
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
    // The line monitor records as in the program; the form talks to the
    // port through it.
    LineMonitor monitor{loop};
    std::unique_ptr<SerialPort> monitored = MonitoredPort(port, monitor);
    std::unique_ptr<StepNotes> steps = MonitoredSteps(NoStepNotes(), monitor);
    SimComMenuView comMenu;
    SimUploadSettingsView uploadSettings;
    std::unique_ptr<TMainForm> form;
    CreatedDialogs dialogs;
    int infosheetShown = 0;

    explicit SimRig(std::vector<Bytes> params = {}) {
        form =
            std::make_unique<TMainForm>(Platform{loop, view, filebox, desktop, *monitored, *steps}, std::move(params));
        view.onCloseQuery = [this] {
            bool close = false;
            form->Guard([&] { close = form->FormCloseQuery(); });
            return close;
        };
    }
    // Program entry: the start-up routine, then the dialogs.
    void Start() {
        dialogs = StartProgram(*form, DialogWindows{[this] { ++infosheetShown; }, &comMenu, &uploadSettings});
    }
    AppState& st() { return form->State(); }

    // The kit sends a chunk now; it is handled before this returns.
    void Receive(BytesView chunk) {
        port.Arrive(chunk);
        loop.processPending();
    }
    // Keys typed into the transmit view: the handler, then the view takes
    // the key as typing (CR breaks the line, BS deletes to the left).
    void Type(BytesView keys) {
        for (char k : keys) {
            form->Guard([&] { form->TxMemoKeyPress(k); });
            if (k == '\r') view.tx.text += '\n';
            else if (k == '\b') {
                if (!view.tx.text.empty()) view.tx.text.pop_back();
            } else if (static_cast<unsigned char>(k) >= 32) view.tx.text += k;
        }
    }
};

}  // namespace pilotrix::sim
