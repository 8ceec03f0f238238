#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include "platform/bytes.h"
#include "platform/dialogs.h"
#include "platform/event_loop.h"
#include "platform/main_view.h"
#include "platform/serial_port.h"
#include "platform/step_notes.h"

namespace pilotrix {

// The diagnostic trace: one JSON object per line, flushed per line, for
// everything the user could see or the line could carry. Lets users see
// what went over the line and anyone check the program from outside.
class Trace {
public:
    // From PILOTRIX_TRACE; null when unset. Only a regular file is taken,
    // opened without waiting (a FIFO nobody reads would hold the program);
    // anything else gives one warning on stderr and no trace. A write that
    // fails later (a full disk) is named once; the program runs on.
    static std::unique_ptr<Trace> FromEnvironment(const EventLoop& clock);
    // `path` names the file in the one warning a failed write gives.
    Trace(std::FILE* f, const EventLoop& clock, std::string path = {}) : f_(f), clock_(clock), path_(std::move(path)) {}
    ~Trace();

    // Builds one record; written when it goes out of scope.
    class Record {
    public:
        Record(Trace& t, const char* ev);
        ~Record();
        Record& text(const char* key, BytesView cp1252);
        Record& path(const char* key, BytesView fsPath);
        Record& hex(const char* key, BytesView bytes);
        Record& num(const char* key, long long v);
        Record& flag(const char* key, bool v);

    private:
        void quoted(const char* key, const std::string& utf8);
        Trace& t_;
        std::string line_;
    };
    Record Event(const char* ev) { return Record(*this, ev); }

private:
    void Write(const std::string& line);

    std::FILE* f_;
    const EventLoop& clock_;
    std::string path_;
    bool failed_ = false;  // a write failed: named once, then the trace is quiet
};

// Decorators that write the trace and pass everything on.
std::unique_ptr<MainView> TracedView(MainView& inner, Trace& t);
std::unique_ptr<Desktop> TracedDesktop(Desktop& inner, Trace& t);
std::unique_ptr<FileDialog> TracedFileDialog(FileDialog& inner, Trace& t);
std::unique_ptr<SerialPort> TracedPort(SerialPort& inner, Trace& t);
// The program's steps as "note" lines, written before `inner` takes them.
std::unique_ptr<StepNotes> TracedSteps(StepNotes& inner, Trace& t);

}  // namespace pilotrix
