/*
 * Appends events to a file as one JSON object per line, so that a run can be followed afterwards.
 * The environment decides whether there is a Trace at all; wrappers around the view, desktop, file
 * dialog, serial port and step notes report to it and pass calls on to the object they wrap. A
 * Record gathers its fields as text and hands the finished line to Trace::Write when it is
 * destroyed. A chain on a temporary is therefore written at the end of its statement, before the
 * wrapped call on the next line runs.
 */
#include "core/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/cp1252.h"
#include "platform/forwarding_port.h"
#include "platform/stderr_lines.h"

namespace pilotrix {

// An unset and an empty variable both mean no trace and give null silently; a file that cannot be
// used gives null too, but with a line on stderr, so the program runs on untraced.
std::unique_ptr<Trace> Trace::FromEnvironment(const EventLoop& clock) {
    const char* path = std::getenv("PILOTRIX_TRACE");
    if (!path || !*path) return nullptr;
    const std::string warning = std::string("pilotrix: cannot write the trace file ") + path + ": ";
    const auto notRegular = [&] { StderrLine(warning + "not a regular file"); };
    struct stat st {};
    // An existing FIFO or device is refused here without ever being opened. A failing stat is no
    // reason to stop: the file may not exist yet, and the open below creates it.
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        notRegular();
        return nullptr;
    }
    // Without waiting: a FIFO put there since fails at once instead of
    // holding the program in open(). Not inherited by what the program starts.
    int fd;
    // O_APPEND keeps the lines of earlier runs and puts each write at the file's current end.
    do fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        StderrLine(warning + std::strerror(errno));
        return nullptr;
    }
    // The path may name something else since the stat above, and a FIFO that has a reader opens
    // without error, so the descriptor itself is checked as well.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        notRegular();
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Once this succeeds the stream owns the descriptor and fclose closes it; when it fails the
    // descriptor is still ours to close.
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) {
        // Reported before the close, which could overwrite errno.
        StderrLine(warning + std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<Trace>(f, clock, path);
}

// Closes the stream that FromEnvironment handed over; Records and wrappers keep a reference to the
// Trace, so they must be gone by now.
Trace::~Trace() { std::fclose(f_); }

// The first failure sets failed_ and later lines are discarded, so a full disk costs one message
// instead of one per event.
void Trace::Write(const std::string& line) {
    if (failed_) return;
    // Cleared so that an old error is not reported as this one; if the failing call sets none, EIO
    // stands in below.
    errno = 0;
    // Flushed line by line, so the events up to a crash have already left the stream's buffer.
    if (std::fwrite(line.data(), 1, line.size(), f_) == line.size() && std::fflush(f_) == 0) return;
    failed_ = true;
    const int e = errno != 0 ? errno : EIO;
    StderrLine("pilotrix: cannot write the trace file " + path_ + ": " + std::strerror(e));
}

// The object stays open until the destructor adds its brace: a "beep" at 1500 ms ends up as
// {"t":1500,"ev":"beep"}. The time is that of construction, not of writing. `ev` and the keys are
// not escaped, so they must be plain literals.
Trace::Record::Record(Trace& t, const char* ev) : t_(t) {
    line_ = "{\"t\":" + std::to_string(t.clock_.nowMs()) + ",\"ev\":\"" + ev + "\"";
}

Trace::Record::~Record() {
    line_ += "}\n";
    t_.Write(line_);
}

Trace::Record& Trace::Record::text(const char* key, BytesView cp1252) {
    quoted(key, Cp1252ToUtf8(cp1252));
    return *this;
}

// Paths take their own conversion, as their bytes are not CP1252 text like the program's captions
// and messages.
Trace::Record& Trace::Record::path(const char* key, BytesView fsPath) {
    quoted(key, PathUtf8(fsPath));
    return *this;
}

void Trace::Record::quoted(const char* key, const std::string& utf8) {
    line_ += ",\"";
    line_ += key;
    line_ += "\":\"";
    for (char c : utf8) {
        // Where char is signed, a byte such as 0xC3 is negative and would count as a control
        // character without this.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            line_ += '\\';
            line_ += c;
        } else if (u < 0x20) {
            // Six characters and the terminating zero fit.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            line_ += buf;
        } else {
            line_ += c;
        }
    }
    line_ += '"';
}

// Two digits per byte, high nibble first: the bytes 0x0D 0x41 become "0d41", so serial data stays
// exact whatever its encoding.
Trace::Record& Trace::Record::hex(const char* key, BytesView bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    line_ += ",\"";
    line_ += key;
    line_ += "\":\"";
    // Unsigned, so that b >> 4 stays within 0 to 15 as an index.
    for (unsigned char b : bytes) {
        line_ += kHex[b >> 4];
        line_ += kHex[b & 15];
    }
    line_ += '"';
    return *this;
}

Trace::Record& Trace::Record::num(const char* key, long long v) {
    line_ += ",\"";
    line_ += key;
    line_ += "\":" + std::to_string(v);
    return *this;
}

Trace::Record& Trace::Record::flag(const char* key, bool v) {
    line_ += ",\"";
    line_ += key;
    line_ += v ? "\":true" : "\":false";
    return *this;
}

namespace {

// Setters record first and forward second, so an event precedes whatever the change sets off, and
// a call that changes nothing is recorded too. Getters, SetFocus and CloseWindow only forward.
class TracingView final : public MainView {
public:
    TracingView(MainView& in, Trace& t) : in_(in), t_(t) {}
    void SetEnabled(Ctl c, bool on) override {
        t_.Event("control").text("name", CtlName(c)).flag("enabled", on);
        in_.SetEnabled(c, on);
    }
    bool Enabled(Ctl c) const override { return in_.Enabled(c); }
    void SetVisible(Ctl c, bool on) override {
        t_.Event("control").text("name", CtlName(c)).flag("visible", on);
        in_.SetVisible(c, on);
    }
    bool Visible(Ctl c) const override { return in_.Visible(c); }
    void SetCaption(Ctl c, BytesView text) override {
        t_.Event("control").text("name", CtlName(c)).text("caption", text);
        in_.SetCaption(c, text);
    }
    Bytes Caption(Ctl c) const override { return in_.Caption(c); }
    void SetHint(Ctl c, BytesView text) override {
        t_.Event("control").text("name", CtlName(c)).text("hint", text);
        in_.SetHint(c, text);
    }
    Bytes Hint(Ctl c) const override { return in_.Hint(c); }
    void SetChecked(Ctl c, bool on) override {
        t_.Event("control").text("name", CtlName(c)).flag("checked", on);
        in_.SetChecked(c, on);
    }
    bool Checked(Ctl c) const override { return in_.Checked(c); }
    void SetItemIndex(Ctl c, int index) override {
        t_.Event("control").text("name", CtlName(c)).num("item", index);
        in_.SetItemIndex(c, index);
    }
    int ItemIndex(Ctl c) const override { return in_.ItemIndex(c); }
    void SetFocus(Ctl c) override { in_.SetFocus(c); }
    void SetStatus(int panel, BytesView text) override {
        t_.Event("status").num("panel", panel).text("text", text);
        in_.SetStatus(panel, text);
    }
    Bytes Status(int panel) const override { return in_.Status(panel); }
    void SetWindowCaption(BytesView text) override {
        t_.Event("caption").text("text", text);
        in_.SetWindowCaption(text);
    }
    Bytes WindowCaption() const override { return in_.WindowCaption(); }
    void CloseWindow() override { in_.CloseWindow(); }
    // These three hand out the inner objects themselves, so calls made through them bypass this
    // wrapper.
    ReceiveView& Rx() override { return in_.Rx(); }
    TransmitView& Tx() override { return in_.Tx(); }
    Gauge& Load2() override { return in_.Load2(); }

private:
    MainView& in_;
    Trace& t_;
};

// Any result other than Ok is recorded as "cancel".
const char* AnswerName(MsgResult r) { return r == MsgResult::Ok ? "ok" : "cancel"; }

// A box gives two events, one before it is shown and one after it returns; anything traced while
// it is up lies between them.
class TracingDesktop final : public Desktop {
public:
    TracingDesktop(Desktop& in, Trace& t) : in_(in), t_(t) {}
    MsgResult MessageBox(BytesView text, BytesView caption, MsgButtons b, MsgIcon icon) override {
        t_.Event("message").text("kind", "messagebox").text("caption", caption).text("text", text);
        MsgResult r = in_.MessageBox(text, caption, b, icon);
        t_.Event("answer").text("kind", "messagebox").text("answer", AnswerName(r));
        return r;
    }
    void ShowMessageDlg(BytesView text, MsgIcon kind) override {
        t_.Event("message").text("kind", kind == MsgIcon::Warning ? "warning" : "information").text("text", text);
        in_.ShowMessageDlg(text, kind);
        // The call has no result, so "ok" only marks that it returned.
        t_.Event("answer").text("kind", "messagedlg").text("answer", "ok");
    }
    void ShowMessage(BytesView text) override {
        t_.Event("message").text("kind", "plain").text("text", text);
        in_.ShowMessage(text);
        t_.Event("answer").text("kind", "plain").text("answer", "ok");
    }
    void ErrorReport(BytesView text) override {
        t_.Event("message").text("kind", "error").text("text", text);
        in_.ErrorReport(text);
        t_.Event("answer").text("kind", "error").text("answer", "ok");
    }
    void Beep() override {
        t_.Event("beep");
        in_.Beep();
    }
    void ErrorLine(BytesView line) override {
        t_.Event("stderr").text("text", line);
        in_.ErrorLine(line);
    }
    // Output and progress are forwarded without an event.
    void OutputLines(BytesView lines) override { in_.OutputLines(lines); }
    bool ShowsProgress() const override { return in_.ShowsProgress(); }
    void Progress(BytesView file, int line, int lines, int percent) override {
        in_.Progress(file, line, lines, percent);
    }
    bool HelpContents(BytesView file) override {
        t_.Event("help").text("request", "contents").path("file", file);
        bool ok = in_.HelpContents(file);
        t_.Event("help_opened").flag("ok", ok);
        return ok;
    }
    void HelpTopic(BytesView file, BytesView topic) override {
        t_.Event("help").text("request", "topic").path("file", file).text("topic", topic);
        in_.HelpTopic(file, topic);
    }
    Bytes ProgramPath() const override { return in_.ProgramPath(); }
    Bytes DateText() const override { return in_.DateText(); }
    Bytes TimeText() const override { return in_.TimeText(); }

private:
    Desktop& in_;
    Trace& t_;
};

// Only Execute is traced; it reads title, filter and folder back from the inner dialog, so the
// event shows what the setters left there.
class TracingFileDialog final : public FileDialog {
public:
    TracingFileDialog(FileDialog& in, Trace& t) : in_(in), t_(t) {}
    void SetAction(FileAction a) override { in_.SetAction(a); }
    FileAction Action() const override { return in_.Action(); }
    void SetFilterIndex(int i) override { in_.SetFilterIndex(i); }
    int FilterIndex() const override { return in_.FilterIndex(); }
    void SetTitle(BytesView s) override { in_.SetTitle(s); }
    Bytes Title() const override { return in_.Title(); }
    void SetInitialDir(BytesView d) override { in_.SetInitialDir(d); }
    Bytes InitialDir() const override { return in_.InitialDir(); }
    void SetFileName(BytesView f) override { in_.SetFileName(f); }
    Bytes FileName() const override { return in_.FileName(); }
    bool Execute() override {
        t_.Event("dialog").text("title", in_.Title()).num("filter", in_.FilterIndex()).path("dir", in_.InitialDir());
        bool ok = in_.Execute();
        // Kept as a named Record so that the file can be added conditionally; the line is written
        // when the method returns, and after a cancel it has no file field.
        auto r = t_.Event("answer");
        r.text("kind", "filedialog").text("answer", ok ? "ok" : "cancel");
        if (ok) r.path("file", in_.FileName());
        return ok;
    }

private:
    FileDialog& in_;
    Trace& t_;
};

// The hooks only record and never forward; passing the calls on is left to the base class.
class TracingPort final : public ForwardingPort {
public:
    TracingPort(SerialPort& in, Trace& t) : ForwardingPort(in), t_(t) {}

protected:
    void Received(BytesView chunk) override { t_.Event("rx").hex("hex", chunk); }
    void Lost() override { t_.Event("lost"); }
    void Back() override { t_.Event("back"); }
    void Opened(const IoResult& r) override {
        Trace::Record e = t_.Event("open");
        // The port is counted from zero inside, so a ComPort() value of 2 is recorded as 3.
        e.num("port", static_cast<int>(ComPort()) + 1).num("baud", BaudOf(Settings().speed)).flag("ok", bool(r));
        if (!r) e.text("reason", r.text);
    }
    void Closing() override { t_.Event("close"); }
    void Sending(BytesView data) override { t_.Event("tx").hex("hex", data); }
    void Dtr(bool on) override { t_.Event("dtr").flag("on", on); }
    // The hook brings no value, so the present state is asked for.
    void HoldChanged() override { t_.Event("hold").flag("on", ReceiveHeld()); }

private:
    Trace& t_;
};

class TracingNotes final : public ForwardingNotes {
public:
    TracingNotes(StepNotes& in, Trace& t) : ForwardingNotes(in), t_(t) {}

protected:
    // The remark's kind is not recorded.
    void Noted(BytesView text, RemarkKind) override { t_.Event("note").text("text", text); }

private:
    Trace& t_;
};

}  // namespace

// The caller owns just the returned wrapper; it refers to `inner` and `t`, which must both outlive
// it. The same holds for the functions below.
std::unique_ptr<MainView> TracedView(MainView& inner, Trace& t) { return std::make_unique<TracingView>(inner, t); }
std::unique_ptr<Desktop> TracedDesktop(Desktop& inner, Trace& t) { return std::make_unique<TracingDesktop>(inner, t); }
std::unique_ptr<FileDialog> TracedFileDialog(FileDialog& inner, Trace& t) {
    return std::make_unique<TracingFileDialog>(inner, t);
}
std::unique_ptr<SerialPort> TracedPort(SerialPort& inner, Trace& t) { return std::make_unique<TracingPort>(inner, t); }
std::unique_ptr<StepNotes> TracedSteps(StepNotes& inner, Trace& t) { return std::make_unique<TracingNotes>(inner, t); }

}  // namespace pilotrix
