/*
 * Reports upload loss as one errno; the drop count alone decides whether.
 */
#include "upload/capture_state.h"

#include <cerrno>

namespace pilotrix {

int CaptureState::LostError() const {
    if (st_.UploadFile.Dropped() == 0) return 0;
    return file_.FirstError() != 0 ? file_.FirstError() : EIO;
}

}  // namespace pilotrix
