#pragma once
#include <memory>
#include <vector>

#include "core/app_state.h"
#include "core/handler_frames.h"
#include "core/job.h"
#include "core/kept_file.h"
#include "platform/bytes.h"
#include "platform/dialogs.h"
#include "platform/event_loop.h"
#include "platform/main_view.h"
#include "platform/serial_port.h"
#include "platform/step_notes.h"
#include "platform/timer.h"

namespace pilotrix {

// Everything the behaviour reaches the world through.
struct Platform {
    EventLoop& loop;
    MainView& view;
    FileDialog& filebox;
    Desktop& desktop;
    SerialPort& port;
    // The download's steps, for the line monitor and the trace.
    StepNotes& notes = NoStepNotes();
};

inline constexpr char kAppTitle[] = "Velmora Starterkit Pilotrix";

// Each subsystem's own state, kept by the class of its folder (named here
// only; the form is put together in program/assembly.cpp).
class LinkState;  // serial/link_state.h
struct ComDeviceChoice;
class ReceiveQueue;   // terminal/receive_queue.h
class LineAssembly;   // terminal/line_assembly.h
class TerminalLog;    // terminal/log_file.h
class ChatPacing;     // terminal/chat_pacing.h
class ChatHistory;    // terminal/chat_history.h
class LineStamps;     // terminal/line_stamps.h
class Download;       // download/download.h
class UploadCapture;  // upload/capture.h
class TestRun;        // terminal/test_run.h
struct TestPlan;      // core/test_steps.h
struct CommandLine;   // core/command_line.h

enum class ByteEntryForm;  // core/byte_entry.h

// The main window's behaviour, without any widget: the index of the
// program. Every routine of the main window is here under its own name,
// defined in the folder of its subsystem; the machinery behind them lives in
// the subsystems' classes. docs/ARCHITECTURE.md says what each name from
// the window's layout (Label1DblClick, Timer1, ...) does.
class TMainForm {
public:
    TMainForm(Platform p, std::vector<Bytes> params);
    ~TMainForm();
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    AppState& State() { return st_; }
    const AppState& State() const { return st_; }
    Desktop& DesktopServices() { return desktop_; }
    Timer& Timer1() { return timer1_; }
    Timer& Timer2() { return timer2_; }
    Timer& Timer3() { return timer3_; }
    // The exit status so far: that of the command-line job.
    int ExitStatus() const { return job_.ExitStatus(); }
    // The dialogs, once program entry has created them.
    void AttachDialogs(ModalDialog* info, ModalDialog* com, ModalDialog* upload);
    // Which parameters the window system took as its own (Qt's -style X,
    // -reverse, ...): they are no program file, and no warning names them.
    void SetWindowSystemParams(std::vector<bool> taken);
    // A signal ends the program: a running job says where it stopped
    // (download/).
    void JobInterrupted(BytesView cause);

    // ---- Application core (core/) ----
    // startup.cpp: the start-up routine, on the first activation.
    void FormActivate();
    // exit.cpp: Exit; the window closing by any means (false keeps it open,
    // true also ends the program); a signal or the loss of the display:
    // the program ends now, wherever it is (the closing steps run, errors
    // to stderr, every wait ends, nothing more is sent or handled).
    void QuitBtnClick();
    bool FormCloseQuery();
    void EndNow();
    bool Ending() const { return life_.ending; }
    // main_form.cpp: the logo and Help > About show the info sheet.
    void Image1Click();
    void About2Click();
    // help.cpp: Help > Help on... and F1.
    void About1Click();
    // waits.cpp: the cooperative waits, the DTR pulse and their timers.
    void WaitSettle();
    void SendEscapeAndSettle();
    void SendAndSettle(BytesView bytes, int intervalMs);
    void SendPaced(char byte);
    void SetDTRBtnClick();
    void Timer2Timer();
    void Timer3Timer();

    // ---- Serial link (serial/) ----
    // connection.cpp: Connect/Disconnect, the settings to the port, the
    // three selectors; the COM selector's hint names the device behind the
    // selected number.
    void ConnectButClick();
    void ApplyPortSettings();
    void BaudsettingChange();
    void COMsettingChange();
    void Kitsettingchange();
    void ShowComDevice();
    // Panel 3 names the first line of the ports file that could not be used
    // (stderr has them all).
    void ShowPortsConfProblems();
    // line_events.cpp: the device went away under the open port; it is back
    // and reopened by the port. The devices chosen for COM1..COM4.
    void CommPortLineLost();
    void CommPortLineBack();
    ComDeviceChoice& ComDevices();
    // com_menu_command.cpp: Settings > COM Port Parameters.
    void COMPort1Click();

    // ---- Terminal (terminal/) ----
    // receive.cpp: the receive event.
    void CommPortDriverReceiveData(SerialPort& sender, const char* data, int size);
    // keyboard.cpp: typed keys, chat mode and the terminal's commands.
    void TxMemoKeyPress(char key);
    void TxMemoKeyDown(int keyCode);
    void TxTABClick();
    void ClrInMemoClick();
    void CModeClick();
    void RxMemoClick();
    // log_file.cpp
    void OpenLogFileClick();
    void CloseLogFileClick();
    // typing.cpp: Settings > Time stamps, Time stamps in log; Send bytes:
    // sends `entry` read as `form` and returns why it could not ("" when
    // sent).
    void TimeStampsClick();
    void LogTimeStampsClick();
    Bytes SendEnteredBytes(BytesView entry, ByteEntryForm form);
    // test_run.cpp: the job's test steps. Begun after Go (-R), the
    // download, or the connect without a program file; false when the
    // command line names none (the job then ends as it always did).
    bool BeginSteps();

    // ---- Download (download/) ----
    // Each forwards to the download (download/download.h; the forwards in
    // file_choice.cpp). Load (also the abort of a running download), its
    // key, Reload, Go.
    void DownloadClick();
    void DownloadKeyPress(char key);
    void FileReloadClick();
    void gobtnClick();
    // The response time-out, and the step the kit's last answer calls for;
    // the line stayed quiet after a beginning of the command word.
    void Timer1Timer();
    void Label1DblClick();
    void AnswerQuietTimer();

    // ---- Upload capture (upload/) ----
    // capture.cpp: File > Upload, the capture's end, Settings > Upload
    // setting.
    void UploadClick();
    void Uploadfinish();
    void Uploadsetting1Click();

    // ---- Every handler's frame (main_form.cpp) ----
    // Runs a handler the way the event loop does: an input/output error
    // ends it and goes to the general error report.
    template <class F>
    void Guard(F&& f) {
        const HandlerFrames::Frame frame(frames_);
        try {
            f();
        } catch (const IoError& e) {
            ReportIoError(e);
        }
    }
    // `file` names the file when it is known ("log file /home/me/kit.log").
    void ReportIoError(const IoError& e, BytesView file = {});

private:
    // core/
    void ApplyOptions(const CommandLine& cl);
    bool JobRunning() const { return job_.Running(); }
    void JobDone() { job_.Done(); }
    // Records the failure's status, writes "pilotrix: " + line to stderr
    // (none when line is empty: the port has written it), and ends the
    // program with -C. Only the first failure of a running job counts.
    void JobFailed(int status, BytesView line);
    // "COM1 (/dev/ttyUSB0)", as the port's own lines name it.
    Bytes PortLabel() const;
    void Focus() { view_.SetFocus(Ctl::TxMemo); }
    void Status(int panel, BytesView text) { view_.SetStatus(panel, text); }
    void Beep() { desktop_.Beep(); }
    // serial/: what goes to the kit. Nothing once the program is ending, nor
    // from a routine that was under way when the line was lost.
    void Send(BytesView bytes);
    // The line is gone for the routine under way: lost under it, or still
    // awaited. Such a routine stops and says that `step` was not done.
    bool LineGone() const;
    void NotDone(BytesView step);
    // terminal/: a received chunk goes where the state said when it came.
    void RouteChunk(BytesView chunk, bool toJudge);
    void ChatSend(char key);
    // Up (-1) and Down (1) in chat mode: a line sent before.
    void ChatRecall(int step);
    // terminal/test_run.cpp: the steps made ready at start-up; any failure
    // of the job, or a signal, ends them and is their report's failure.
    void PrepareSteps(TestPlan plan);
    void WriteStepsReport(bool failed, BytesView step, BytesView reason);
    void StepsJobFailed(int status, BytesView line);
    void StepsInterrupted(BytesView cause);
    // download/ (file_choice.cpp): the download reaches the form through
    // DownloadServices (download/form_services.h).
    struct DownloadServices;
    // Opens CurrentFile for the download that follows and says whether it is
    // a program file that can be read; that download reads it from this open.
    IoResult OpenProgramFile();
    // The last download ended before anything went to the kit: its file
    // gave no records.
    bool ProgramFileRefused() const;
    void JudgeChunk(BytesView chunk);
    // The device went away, the program ends: a running download ends.
    void DownloadLineLost();
    void DownloadProgramEnds();

    EventLoop& loop_;
    MainView& view_;
    FileDialog& filebox_;
    Desktop& desktop_;
    SerialPort& port_;
    StepNotes& notes_;
    std::vector<Bytes> params_;
    std::vector<bool> windowSystemParams_;
    AppState st_;
    pilotrix::Timer timer1_;  // the download's response time-out
    pilotrix::Timer timer2_;  // pacing: a character sent singly
    pilotrix::Timer timer3_;  // settling: after an ESC, between the Go steps

    // The application core's own.
    struct Life {
        bool activated = false;  // the start-up routine has run
        bool ending = false;     // EndNow
        bool closed = false;     // the window has agreed to close: the program ends
    } life_;
    HandlerFrames frames_;
    Job job_;
    QuietFlush quietFlush_;  // the log's and the capture's buffers to the disk
    ModalDialog* infosheet_ = nullptr;
    ModalDialog* comMenu_ = nullptr;

    // The subsystems, each kept by the class of its folder.
    struct Subsystems {
        std::unique_ptr<LinkState> link;
        std::unique_ptr<ReceiveQueue> rxQueue;
        std::unique_ptr<LineAssembly> rxLines;
        std::unique_ptr<TerminalLog> log;
        std::unique_ptr<ChatPacing> chat;
        std::unique_ptr<ChatHistory> chatHistory;
        std::unique_ptr<LineStamps> stamps;
        std::unique_ptr<DownloadServices> downloadHost;
        std::unique_ptr<Download> download;
        std::unique_ptr<UploadCapture> capture;
        std::unique_ptr<TestRun> steps;  // only when the command line names steps
    } subsystems_;
    // The job's test report: when the run began, whether it was written,
    // the step a failing step named.
    std::int64_t stepsStartUs_ = 0;
    bool stepsReported_ = false;
    Bytes stepsFailedStep_;
};

}  // namespace pilotrix
