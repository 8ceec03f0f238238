#include "core/main_form.h"

namespace pilotrix {

void TMainForm::CommPortDriverReceiveData(SerialPort&, const char*, int) {
    // While a download runs the chunk is the kit's answer for the download
    // sequencer; otherwise it goes to receive line assembly. Both arrive
    // with their subsystems.
}

}  // namespace pilotrix
