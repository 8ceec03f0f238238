#include "core/main_form.h"

namespace pilotrix {

// Waits are cooperative: they keep dispatching events until their timer's
// handler sets the flag. Waits on the same timer share that flag, so an
// inner wait's firing also ends the outer one. Every wait ends at once
// when the program is ending (EndNow).

void TMainForm::WaitSettle() {
    st_.SettleElapsed = false;
    timer3_.SetEnabled(true);
    while (!st_.SettleElapsed && !life_.ending) loop_.waitAndProcess();
}

void TMainForm::SendEscapeAndSettle() {
    Send("\x1b");
    WaitSettle();
}

void TMainForm::SendAndSettle(BytesView bytes, int intervalMs) {
    Send(bytes);
    timer3_.SetInterval(intervalMs);
    WaitSettle();
}

void TMainForm::SendPaced(char byte) {
    Send(BytesView(&byte, 1));
    st_.PaceElapsed = false;
    timer2_.SetEnabled(true);
    while (!st_.PaceElapsed && !life_.ending) loop_.waitAndProcess();
}

// A reset circuit behind a real UART ignores a pulse of microseconds. The
// loop's clock counts whole milliseconds, so 11 of them are at least 10.
constexpr std::int64_t kDtrPulseMs = 11;

void TMainForm::SetDTRBtnClick() {
    port_.SetDTRLine(true);
    const std::int64_t start = loop_.nowMs();
    for (int i = 0; i < 11; ++i) loop_.processPending();
    if (port_.IsPortOpen()) {
        auto wake = loop_.createTimer([] {});
        while (loop_.nowMs() - start < kDtrPulseMs && !life_.ending) {
            wake->start(static_cast<int>(kDtrPulseMs - (loop_.nowMs() - start)));
            loop_.waitAndProcess();
        }
    }
    port_.SetDTRLine(false);
    Focus();
}

void TMainForm::Timer2Timer() {
    st_.PaceElapsed = true;
    timer2_.SetEnabled(false);
}

void TMainForm::Timer3Timer() {
    st_.SettleElapsed = true;
    timer3_.SetEnabled(false);
}

}  // namespace pilotrix
