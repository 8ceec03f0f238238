#pragma once
#include "core/app_state.h"
#include "core/kept_file.h"

namespace pilotrix {

// The running capture's own state beyond the fields the whole program
// sees: its file as the receive path writes it, with what a refusing disk
// cost on the way.
class CaptureState {
public:
    CaptureState(AppState& st, QuietFlush& quiet, KeptFile::Report report, KeptFile::Show show)
        : st_(st), file_(st.UploadFile, st.Uploading, quiet, std::move(report), "Upload", std::move(show)) {}

    KeptFile& File() { return file_; }
    // Lines dropped on the way: their first errno (EIO when none was
    // seen); 0 when nothing was lost.
    int LostError() const;

private:
    AppState& st_;
    KeptFile file_;
};

}  // namespace pilotrix
