#pragma once
#include <functional>

#include "core/app_state.h"
#include "core/kept_file.h"
#include "platform/dialogs.h"
#include "platform/line_listener.h"
#include "platform/main_view.h"

namespace pilotrix {

// Whether a text occurs in a line that comes in pieces: what stayed as it
// was is not searched again, and a start of the line that assembly let go
// of is read back through the line's head.
class TextInLine {
public:
    // The line as it stands now; a text other than the last call's (a new
    // setting) searches the line anew.
    bool Take(const LinePiece& line, BytesView text);
    void Reset() {
        searched_ = 0;
        end_ = kNone;
    }

private:
    static constexpr std::size_t kNone = ~std::size_t{0};
    void found(BytesView bytes, std::size_t at, std::size_t start = 0);
    Bytes text_;
    std::size_t searched_ = 0;  // the line's first bytes searched already
    std::size_t end_ = kNone;   // where the first occurrence found ends
};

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

    void LineComing(const LinePiece& line) override;
    void LineCompleted(const LinePiece& line) override;
    bool NeedsWholeLine() const override;
    std::size_t HeldAhead() const override { return st_.Uploading ? st_.UploadFile.HeldAhead() : 0; }
    bool ReadAhead(std::size_t at, char* out, std::size_t n) const override {
        return st_.Uploading && st_.UploadFile.ReadAhead(at, out, n);
    }

private:
    void write(const LinePiece& line);
    // The start text is looked for while a start may come, the stop text
    // while a stop may come.
    bool startArmed() const;
    bool stopArmed() const;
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
    TextInLine start_, stop_;
};

}  // namespace pilotrix
