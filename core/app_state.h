#pragma once
#include <cstdint>
#include <ostream>

#include "core/line_buffer.h"
#include "core/text_file.h"
#include "platform/bytes.h"

namespace pilotrix {

// The values of DownloadState, DownloadStep and UploadMode have the numbers
// the program has always shown and compared them by.

// Where a download stands.
enum class DownloadPhase : std::uint8_t {
    Idle = 0,
    AwaitingEcho = 1,  // the command word sent, its echo awaited
    SendingLines = 2,  // a line sent, its answer awaited (the last line's too)
};

// What the kit's last answer calls for; the download's step routine acts on it.
enum class StepCode : std::uint8_t {
    None = 0,
    CommandAccepted = 2,   // the echo of the command word
    LineAcknowledged = 3,  // ACK
    Erasing = 4,           // "E"
    CommandRefused = 12,   // anything else after the command word
    LoadingError = 13,     // anything else after a line
};

// The capture's mode. An automatic mode is idle until its start text came.
enum class CaptureMode : std::int32_t {
    Manual = 0,
    AutoOnceIdle = 1,
    AutoContinuousIdle = 2,
    AutoOnceActive = 3,
    AutoContinuousActive = 4,
};

constexpr bool IsAutoIdle(CaptureMode m) {
    return m == CaptureMode::AutoOnceIdle || m == CaptureMode::AutoContinuousIdle;
}
constexpr bool IsAutoActive(CaptureMode m) {
    return m == CaptureMode::AutoOnceActive || m == CaptureMode::AutoContinuousActive;
}

// Shown by their numbers (test output, the line monitor).
inline std::ostream& operator<<(std::ostream& o, DownloadPhase v) { return o << static_cast<int>(v); }
inline std::ostream& operator<<(std::ostream& o, StepCode v) { return o << static_cast<int>(v); }
inline std::ostream& operator<<(std::ostream& o, CaptureMode v) { return o << static_cast<int>(v); }

// The one record of settings and run-time state, owned by the main window.
// Everything starts zero, false or empty; FormActivate sets the defaults.
struct AppState {
    // Line settings: positions in the selectors and dialog groups.
    std::int32_t PortIndex = 0;      // 0..3 = COM1..COM4
    std::int32_t BaudIndex = 0;      // 0..6 = 300..38400
    std::int32_t DataBitsIndex = 0;  // 0..3 = 5..8
    std::int32_t StopBitsIndex = 0;  // 0..2 = 1, 1.5, 2
    std::int32_t ParityIndex = 0;    // 0..4 = Even, Mark, None, Odd, Space
    std::int32_t InverseDtr = 0;

    // Kit.
    std::uint8_t KitType = 0;  // 1 = 8-bit, 2 = 16-bit, 3 = 32-bit
    bool TxDelay = false;

    // Command-line flags.
    bool LongStartDelay = false;      // -D
    bool CloseAfterDownload = false;  // -C
    bool RunAfterDownload = false;    // -R
    bool FlashMode = false;           // -F

    // Download.
    Bytes CurrentFile;
    bool ReloadRequested = false;
    std::int32_t FlashPhase = 0;
    DownloadPhase DownloadState = DownloadPhase::Idle;
    StepCode DownloadStep = StepCode::None;
    Bytes SendLine;
    // 64-bit: a file or a capture may pass 2 GiB.
    std::int64_t FileBytes = 0;
    std::int64_t SentBytes = 0;
    std::int32_t LineNumber = 0;
    TextFile DownloadFile;

    // Receive view and transmit.
    std::int32_t RxLineCount = 0;
    std::int32_t RxLineLimit = 0;
    LineBuffer PartialLine;
    bool ChatMode = false;

    // Log file.
    bool Logging = false;
    Bytes LogFileName;
    TextFile LogFile;

    // Upload capture.
    bool Uploading = false;
    CaptureMode UploadMode = CaptureMode::Manual;
    std::int64_t UploadBytes = 0;
    Bytes UploadFileName;
    TextFile UploadFile;
    bool TerminalOutput = false;
    Bytes StartSequence;
    Bytes StopSequence;
    Bytes DialogStartSequence;
    Bytes DialogStopSequence;

    // Waits.
    bool SettleElapsed = false;
    bool PaceElapsed = false;

    // Dialogs.
    bool ComDialogReady = false;
    bool InfoReady = false;
    bool UploadDialogReady = false;
    bool ComDialogAccepted = false;
};

}  // namespace pilotrix
