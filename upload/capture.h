#pragma once
#include <functional>

#include "core/app_state.h"
#include "core/kept_file.h"
#include "platform/dialogs.h"
#include "platform/line_listener.h"
#include "platform/main_view.h"

namespace pilotrix {

// The upload capture: started by hand or by the start text in a completed
// line, it writes every completed line into its file, counts the bytes, and
// ends by ESC or the stop text, when the file is offered a name of its own.
class UploadCapture : public LineListener {
public:
    // What the capture needs of the rest of the program.
    struct Hooks {
        // Sends and waits for the settle timer (the CRs after a capture).
        std::function<void(BytesView bytes, int intervalMs)> sendAndSettle;
        // The terminal drops the line being assembled; the receive view's
        // last line becomes the placeholder.
        std::function<void()> dropLine;
        // A write of the capture file that the disk refused.
        KeptFile::Report report;
    };

    UploadCapture(AppState& st, MainView& view, FileDialog& filebox, Desktop& desktop, QuietFlush& quiet, Hooks hooks);
    UploadCapture(const UploadCapture&) = delete;
    UploadCapture& operator=(const UploadCapture&) = delete;

    // The upload settings dialog, once program entry has created it.
    void AttachDialog(ModalDialog* settings) { settings_ = settings; }
    // File > Upload (and the start text), the capture's end, Settings >
    // Upload setting.
    void Start();
    void Finish();
    void Settings();

    void LineComing(BytesView line, std::size_t unchanged) override;
    void LineCompleted(BytesView line, std::size_t unchanged) override;
    bool NeedsWholeLine() const override;

private:
    void write(BytesView line);
    void offerRename();
    // Lines dropped on the way: their first errno (EIO when none was
    // seen); 0 when nothing was lost.
    int lostError() const;
    void status(int panel, BytesView text) { view_.SetStatus(panel, text); }

    AppState& st_;
    MainView& view_;
    FileDialog& filebox_;
    Desktop& desktop_;
    Hooks hooks_;
    KeptFile file_;  // the capture's file as the receive path writes it
    ModalDialog* settings_ = nullptr;
};

}  // namespace pilotrix
