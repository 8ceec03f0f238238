#pragma once
#include "core/app_state.h"
#include "core/kept_file.h"
#include "platform/dialogs.h"
#include "platform/line_listener.h"
#include "platform/main_view.h"
#include "terminal/line_stamps.h"

namespace pilotrix {

// The log: opened and closed from the File menu, it takes every completed
// received line while it is open, as its file's header says since when.
class TerminalLog : public LineListener {
public:
    // `report` tells of a write the disk refused.
    TerminalLog(AppState& st, MainView& view, FileDialog& filebox, Desktop& desktop, QuietFlush& quiet,
                KeptFile::Report report);
    TerminalLog(const TerminalLog&) = delete;
    TerminalLog& operator=(const TerminalLog&) = delete;

    // File > Open Log File, File > Close Log File.
    void Open();
    void Close();
    // Where a completed line's stamp comes from (none: never stamped).
    void SetStamps(const LineStamps* stamps) { stamps_ = stamps; }

    void LineComing(const LinePiece& line) override;
    void LineCompleted(const LinePiece& line) override;
    bool NeedsWholeLine() const override { return st_.Logging; }
    std::size_t HeldAhead() const override { return st_.Logging ? st_.LogFile.HeldAhead() : 0; }
    bool ReadAhead(std::size_t at, char* out, std::size_t n) const override {
        return st_.Logging && st_.LogFile.ReadAhead(at, out, n);
    }

private:
    void showClosed();

    AppState& st_;
    MainView& view_;
    FileDialog& filebox_;
    Desktop& desktop_;
    KeptFile file_;  // the log as the receive path writes it
    const LineStamps* stamps_ = nullptr;
    // The open log's lines begin with their stamps (so its header says); a
    // stamped line goes to the file whole at its end.
    bool stamped_ = false;
    Bytes stampedLine_;
};

}  // namespace pilotrix
