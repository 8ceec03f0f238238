#pragma once

namespace pilotrix {

// The program's exit statuses. A signal n ends it with 128 + n.
namespace exit_status {
inline constexpr int kOk = 0;          // the job completed, or there was none
inline constexpr int kNoDisplay = 1;   // no display that opens for the window, or it was lost
inline constexpr int kPortOpen = 2;    // the port could not be opened
inline constexpr int kFileRead = 3;    // the program file could not be read, or -C had none
inline constexpr int kNoAnswer = 4;    // the kit gave no answer or refused the command
inline constexpr int kLoading = 5;     // a line refused, the file changed, an abort, closed before the end
inline constexpr int kDeviceGone = 6;  // the device went away
inline constexpr int kTestFailed = 7;  // a --fail pattern matched a received line
inline constexpr int kTestTimedOut = 8;  // an --expect was not seen in time
inline constexpr int kBadStep = 9;     // a test step is malformed: nothing was opened
}  // namespace exit_status

// The command-line job: a program file given as the last parameter, from
// start-up until its download (and Go, and both flash phases) completed or
// failed. Only the first outcome of a running job counts.
class Job {
public:
    void Start() { state_ = State::Running; }
    bool Running() const { return state_ == State::Running; }
    void Done() {
        if (state_ == State::Running) state_ = State::Done;
    }
    // False when the job was not running (no job, or it ended already).
    bool Fail(int status) {
        if (state_ != State::Running) return false;
        state_ = State::Failed;
        exitStatus_ = status;
        return true;
    }
    int ExitStatus() const { return exitStatus_; }

private:
    enum class State { None, Running, Done, Failed };
    State state_ = State::None;
    int exitStatus_ = exit_status::kOk;
};

}  // namespace pilotrix
