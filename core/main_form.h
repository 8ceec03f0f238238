#pragma once
#include <deque>
#include <memory>
#include <vector>

#include "core/app_state.h"
#include "platform/bytes.h"
#include "platform/dialogs.h"
#include "platform/event_loop.h"
#include "platform/main_view.h"
#include "platform/serial_port.h"
#include "platform/timer.h"

namespace pilotrix {

// Everything the behaviour reaches the world through.
struct Platform {
    EventLoop& loop;
    MainView& view;
    FileDialog& filebox;
    Desktop& desktop;
    SerialPort& port;
};

class TInfosheet;
class TComMenu;
class TUploadsettings;

inline constexpr char kAppTitle[] = "Velmora Starterkit Pilotrix";

// The program's exit statuses. A signal n ends it with 128 + n.
namespace exit_status {
inline constexpr int kOk = 0;           // the job completed, or there was none
inline constexpr int kNoDisplay = 1;    // no display for the window, or it was lost
inline constexpr int kPortOpen = 2;     // the port could not be opened
inline constexpr int kFileRead = 3;     // the program file could not be read
inline constexpr int kNoAnswer = 4;     // the kit gave no answer or refused the command
inline constexpr int kLoading = 5;      // a line refused, an abort, closed before the end
inline constexpr int kDeviceGone = 6;   // the device went away
}  // namespace exit_status

// The main window's behaviour: every routine of the main window, without
// any widget. Its routines are defined in the folder of their subsystem
// (core/, serial/, terminal/, download/, upload/).
class TMainForm {
public:
    TMainForm(Platform p, std::vector<Bytes> params);
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    AppState& State() { return st_; }
    Desktop& DesktopServices() { return desktop_; }
    const AppState& State() const { return st_; }
    Timer& Timer1() { return timer1_; }
    Timer& Timer2() { return timer2_; }
    Timer& Timer3() { return timer3_; }

    // The receive view shows at most this much of a line, its tail; the
    // line stays whole in PartialLine for the log and the capture. Past the
    // bound the view starts again from the last half of it, so the cost of
    // that restart is spread over as many bytes received.
    static constexpr std::size_t kRxViewLine = 4u << 20;

    // The exit status so far: that of the command-line job (core/job.cpp).
    int ExitStatus() const { return exitStatus_; }

    // The dialogs, once program entry has created them.
    void AttachDialogs(TInfosheet* info, TComMenu* com, TUploadsettings* upload);

    // Application core (core/).
    void FormActivate();
    void QuitBtnClick();
    // The window is being closed, by Exit or any other means; false keeps it
    // open, true also ends the program.
    bool FormCloseQuery();
    // A signal or the loss of the display: the program ends now, wherever it
    // is. The closing steps run (an error while closing goes to stderr, no
    // box), every wait ends at once, nothing more is sent to the kit and no
    // received byte is handled; the event loop is told to quit.
    void EndNow();
    bool Ending() const { return ending_; }
    void Image1Click();
    void About2Click();
    // Help on... and F1 (core/help.cpp).
    void About1Click();

    // Waits and the DTR pulse (core/waits.cpp).
    void WaitSettle();
    void SendEscapeAndSettle();
    void SendAndSettle(BytesView bytes, int intervalMs);
    void SendPaced(char byte);
    void SetDTRBtnClick();
    void Timer2Timer();
    void Timer3Timer();

    // Serial link (serial/connection.cpp).
    void ConnectButClick();
    // The device went away under the open port.
    void CommPortLineLost();
    // The lost device is back and reopened by the port.
    void CommPortLineBack();
    void ApplyPortSettings();
    void ShowComDevice();
    void BaudsettingChange();
    void COMsettingChange();
    void Kitsettingchange();
    // Settings > COM Port Parameters (serial/com_menu_command.cpp).
    void COMPort1Click();

    // Receive event (terminal/receive.cpp routes it).
    void CommPortDriverReceiveData(SerialPort& sender, const char* data, int size);

    // Keyboard transmit and terminal commands (terminal/keyboard.cpp).
    void TxMemoKeyPress(char key);
    void TxMemoKeyDown(int keyCode);
    void TxTABClick();
    void ClrInMemoClick();
    void CModeClick();
    void RxMemoClick();

    // Log file (terminal/log_file.cpp).
    void OpenLogFileClick();
    void CloseLogFileClick();

    // Upload capture (upload/).
    void UploadClick();
    void Uploadfinish();
    void Uploadsetting1Click();

    // Download (download/): the sequencer's entry points are the two halves
    // of DownloadClick, the receive hook, Timer1Timer; its steps run in
    // Label1DblClick.
    void DownloadClick();
    void DownloadKeyPress(char key);
    void FileReloadClick();
    void gobtnClick();
    void Timer1Timer();
    void Label1DblClick();
    // The line stayed quiet after a beginning of the command word.
    void AnswerQuietTimer();

    // Runs a handler the way the event loop does: an input/output error
    // ends it and goes to the general error report.
    template <class F>
    void Guard(F&& f) {
        struct Depth {
            TMainForm& form;
            explicit Depth(TMainForm& f) : form(f) { ++form.guardDepth_; }
            ~Depth() {
                if (--form.guardDepth_ == 0) form.sendsDropped_ = false;
            }
        } depth(*this);
        try {
            f();
        } catch (const IoError& e) {
            ReportIoError(e);
        }
    }
    void ReportIoError(const IoError& e);

private:
    void ApplyOptions();
    void HoldChunk(Bytes chunk, bool toJudge);
    void WorkOffHeld();
    void RouteChunk(const char* data, int size, bool toJudge);
    // The command-line job: a program file given as the last parameter,
    // from start-up until its download (and Go, and both flash phases)
    // completed or failed (core/job.cpp).
    enum class Job { None, Running, Done, Failed };
    bool JobRunning() const { return job_ == Job::Running; }
    void JobDone();
    // Records the failure's status, writes "pilotrix: " + line to stderr
    // (none when line is empty: the port has written it), and ends the
    // program with -C. Only the first failure of a running job counts.
    void JobFailed(int status, BytesView line);
    // "COM1 (/dev/ttyUSB0)", as the port's own lines name it.
    Bytes PortLabel() const;
    void ReceiveLines(const char* data, int size);
    void CompleteLine(LineBuffer& line);
    // Asked afresh each time: a capture can start or end inside a chunk.
    bool ViewInUse() const { return !st_.Uploading || st_.TerminalOutput; }
    void WriteKept(TextFile& f, BytesView line, bool& failing);
    void FlushQuietFiles();
    void ChatSend(char key);
    void StartDownload();
    void AbortDownload();
    void JudgeChunk(const char* data, int size);
    void JudgeCommandAnswer(BytesView answer);
    void AcceptCommand();
    void LineAcknowledged();
    void CompletionA();
    void CompletionB();
    void RestoreBottomBar();
    void Send(BytesView bytes);
    void Focus() { view_.SetFocus(Ctl::TxMemo); }
    void Status(int panel, BytesView text) { view_.SetStatus(panel, text); }
    void Beep() { desktop_.Beep(); }

    EventLoop& loop_;
    MainView& view_;
    FileDialog& filebox_;
    Desktop& desktop_;
    SerialPort& port_;
    std::vector<Bytes> params_;
    AppState st_;
    pilotrix::Timer timer1_;
    pilotrix::Timer timer2_;
    pilotrix::Timer timer3_;
    // The kit's answer to the command word, while it is still a beginning
    // of that word; judged whole once complete or the line goes quiet.
    Bytes answerHeld_;
    pilotrix::Timer answerQuiet_;
    bool activated_ = false;
    bool ending_ = false;
    // Handlers under way, nested in each other's waits. The routines under
    // way when the line was lost send nothing more, also when the device is
    // back before they end: what they had left was meant for the old line.
    int guardDepth_ = 0;
    bool sendsDropped_ = false;
    Job job_ = Job::None;
    int exitStatus_ = exit_status::kOk;
    bool closed_ = false;  // the window has agreed to close: the program ends
    Bytes answer_;         // the kit's last answer to the sequencer, for stderr
    int progressLines_ = 0;  // lines of the running download, when its progress is shown

    // The receive handler: chunks that arrive while one is being worked
    // through (a download step or a capture's finish waits inside it) wait
    // their turn, so the kit's bytes are handled in order and never nest.
    // At most about this much is held; beyond it the port is not read.
    static constexpr std::size_t kRxHoldLimit = 64u << 20;
    // Held chunks handled per event pass, and at most for so long.
    static constexpr std::size_t kRxSlice = 256u << 10;
    static constexpr std::int64_t kRxSliceMs = 25;
    struct HeldChunk {
        Bytes bytes;
        bool toJudge;  // a download ran when it arrived
    };
    bool rxBusy_ = false;
    bool rxWorkOffPosted_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::deque<HeldChunk> rxHeld_;
    std::size_t rxHeldBytes_ = 0;
    // Revision of the receive view when its last line was last written from
    // PartialLine; while it holds, PartialLine is the line to take up.
    std::uint64_t rxRevision_ = ~std::uint64_t{0};
    // While the view's last line is assembly's, it shows the working line
    // from rxViewFrom_ to rxShown_, then the marker; rxShownValid_ says
    // whether that holds within the chunk being handled.
    std::size_t rxViewFrom_ = 0;
    std::size_t rxShown_ = 0;
    bool rxShownValid_ = false;
    void ShowLine(BytesView line, BytesView end);
    bool logFailing_ = false;
    bool captureFailing_ = false;
    // The first write error of the running capture (0: none), named at its
    // end when data was lost.
    int captureError_ = 0;
    // Lines kept in the log's or capture's buffer reach the disk at the
    // latest this long after they came, however slowly the kit writes.
    static constexpr int kQuietFlushMs = 1000;
    std::unique_ptr<TimerBackend> quietFlush_;
    bool quietFlushArmed_ = false;

    // A CR or '?' typed during a paced chat send waits until it is done.
    bool chatSending_ = false;
    std::vector<char> chatHeld_;

    TInfosheet* infosheet_ = nullptr;
    TComMenu* comMenu_ = nullptr;
    TUploadsettings* uploadSettings_ = nullptr;
};

}  // namespace pilotrix
