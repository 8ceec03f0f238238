#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/app_state.h"
#include "download/download_run.h"
#include "download/program_file.h"
#include "platform/bytes.h"
#include "platform/dialogs.h"
#include "platform/event_loop.h"
#include "platform/main_view.h"
#include "platform/serial_port.h"
#include "platform/step_notes.h"
#include "platform/timer.h"

namespace pilotrix {

// What a download asks of the form it runs in.
class DownloadHost {
public:
    // What goes to the kit, and the waits between.
    virtual void Send(BytesView bytes) = 0;
    virtual void SendPaced(char byte) = 0;
    virtual void SendEscapeAndSettle() = 0;
    virtual void SendAndSettle(BytesView bytes, int intervalMs) = 0;
    // The line is gone for the routine under way; it says `step` was not done.
    virtual bool LineGone() const = 0;
    virtual void NotDone(BytesView step) = 0;
    virtual bool Ending() const = 0;
    // The command-line job.
    virtual bool JobRunning() const = 0;
    virtual void JobFailed(int status, BytesView line) = 0;
    virtual void JobDone() = 0;
    // The job's test steps take over its end from here: true when they begin.
    virtual bool BeginSteps() = 0;
    virtual Bytes PortLabel() const = 0;
    virtual void Quit() = 0;  // Exit

protected:
    ~DownloadHost() = default;
};

// The ways a download ends. Each has one row in the download's table of
// what happens then, in order.
enum class DownloadEnd : std::uint8_t {
    Completed,         // the last line of several acknowledged
    CompletedOneLine,  // the file's only line acknowledged
    NoRecords,         // an ELF file that gives none: nothing was sent
    RecordsRefused,    // a record file that fails its check: nothing was sent
    CommandRefused,    // the kit did not echo the command word
    LoadingError,      // the kit did not acknowledge a line
    FileOpenError,     // the file cannot be read or is no regular file
    FileReadError,     // reading its first line failed
    LineTooLong,       // a line longer than any record
    FileChanged,       // what was read disagrees with the size measured
    NoAnswer,          // the response time-out
    Aborted,           // the user's abort
    LineLost,          // the device went away
    NotSent,           // the line was gone before the command word went
    ProgramEnding,     // EndNow: nothing more is shown or sent
};

// Where the download reaches the world.
struct DownloadWorld {
    EventLoop& loop;
    MainView& view;
    FileDialog& filebox;
    Desktop& desktop;
    SerialPort& port;
    Timer& response;   // Timer1: the kit's answer awaited
    Timer& settle;     // Timer3: the waits between the Go steps
    StepNotes& notes;  // the steps, for the line monitor and the trace
};

// A download to the kit and Go, from the file's choice to the end: the
// command word and its answer, the lines and their ACKs, and the one way
// every download ends (End). Its state is AppState's download fields, which
// the whole program sees, and what it keeps of its own.
class Download {
public:
    Download(DownloadHost& host, AppState& st, DownloadWorld w, std::function<void()> onQuiet);
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // The form's routines of the same meaning.
    void Click();                       // DownloadClick: load, or abort the running one
    void Reload();                      // FileReloadClick
    void Go();                          // gobtnClick
    void Judge(BytesView answer);       // a chunk of the kit's answer
    void TimedOut();                    // Timer1Timer
    void Step();                        // Label1DblClick
    void AnswerQuiet();                 // AnswerQuietTimer
    void LineLost();                    // the device went away under a running download
    void ProgramEnds();                 // EndNow, under a running download
    void Interrupted(BytesView cause);  // a signal ends the job: where it stood
    // Opens CurrentFile ahead of the download that follows (a command-line
    // job checks it before anything goes to the kit), measures it and
    // checks a record file; that download reads it from this open instead
    // of opening it again. A record file that fails has ended the download
    // (RefusedFile) though the open worked.
    IoResult OpenFile();
    // The last download ended before anything went to the kit: its file
    // gave no records, or its records failed their check.
    bool RefusedFile() const { return run_.Refused(); }

private:
    // The response time-out (Timer1) waits this long for the kit's answer
    // to the command or a line; while it erases flash ("E"), this long
    // without a byte from it.
    static constexpr int kAnswerMs = 1000;
    static constexpr int kEraseMs = 30000;
    // No record format has lines this long; a file that does is no program
    // file, and reading never holds more of it.
    static constexpr std::size_t kMaxLine = 1u << 20;

    // What an end says beyond its row: panel 3 and the failure's line.
    struct EndText {
        Bytes panel3;
        Bytes line;
    };
    void End(DownloadEnd how, const EndText& text = {});
    void ContinueAfterDownload();
    void ReleaseFile();
    void CloseLinesQuietly();

    void Start();
    bool TakeElfRecords();
    bool CheckRecordFile();
    void Abort();
    void JudgeCommandAnswer(BytesView answer);
    void AcceptCommand();
    bool OpenLines(bool elf);
    void StartProgress(bool elf);
    void LineAcknowledged();
    void ShowProgress();
    bool ProgramFileChanged();
    bool RefusedProgramFile(int line);
    void NoAnswer();
    void SendLine();
    void ArmResponse(int ms);
    void Focus() { view_.SetFocus(Ctl::TxMemo); }
    void Status(int panel, BytesView text) { view_.SetStatus(panel, text); }
    // Every step reported to the line monitor goes through here.
    void Note(BytesView text, RemarkKind kind);

    DownloadHost& host_;
    AppState& st_;
    EventLoop& loop_;
    MainView& view_;
    FileDialog& filebox_;
    Desktop& desktop_;
    SerialPort& port_;
    StepNotes& notes_;
    Timer& response_;
    Timer& settle_;
    DownloadRun run_;
    ProgramFile program_;
    bool openedAhead_ = false;  // OpenFile: the next Start takes program_ as it is
};

}  // namespace pilotrix
