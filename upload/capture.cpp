#include "core/main_form.h"

namespace pilotrix {

// Starting and finishing a capture arrive with the upload subsystem; the
// receive line assembly already calls them at the start and stop texts.
void TMainForm::UploadClick() {}

void TMainForm::Uploadfinish() {}

}  // namespace pilotrix
