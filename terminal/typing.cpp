// The additions for everyday typing: time stamps on received lines, bytes
// sent as entered.
#include "core/byte_entry.h"
#include "core/main_form.h"
#include "terminal/line_stamps.h"

namespace pilotrix {

void TMainForm::TimeStampsClick() {
    LineStamps& stamps = *subsystems_.stamps;
    stamps.SetInView(!stamps.InView());
    view_.SetChecked(Ctl::TimeStamps, stamps.InView());
}

// Taken by the next log opened: its header says whether its lines are
// stamped.
void TMainForm::LogTimeStampsClick() {
    LineStamps& stamps = *subsystems_.stamps;
    stamps.SetInLog(!stamps.InLog());
    view_.SetChecked(Ctl::LogTimeStamps, stamps.InLog());
}

Bytes TMainForm::SendEnteredBytes(BytesView entry, ByteEntryForm form) {
    const ByteEntry parsed = ParseByteEntry(entry, form);
    if (!parsed.error.empty()) return parsed.error;
    if (!port_.IsPortOpen()) return "Not connected";
    if (LineGone()) return "COM port lost";
    Send(parsed.bytes);
    return {};
}

}  // namespace pilotrix
