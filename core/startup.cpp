#include <algorithm>
#include <cctype>
#include <string_view>
#include <sys/stat.h>

#include "core/main_form.h"
#include "platform/cp1252.h"

namespace pilotrix {

namespace {

bool IsDirectory(const Bytes& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

struct Option {
    std::string_view upper, lower;
    void (*apply)(AppState&);
};

// Exact, case-sensitive forms; other case mixtures match nothing.
constexpr Option kOptions[] = {
    {"1", "1", [](AppState& s) { s.PortIndex = 0; }},
    {"2", "2", [](AppState& s) { s.PortIndex = 1; }},
    {"3", "3", [](AppState& s) { s.PortIndex = 2; }},
    {"4", "4", [](AppState& s) { s.PortIndex = 3; }},
    {"-SK8", "-sk8", [](AppState& s) { s.KitType = 1; }},
    {"-SK16", "-sk16", [](AppState& s) { s.KitType = 2; }},
    {"-SK32", "-sk32", [](AppState& s) { s.KitType = 3; }},
    {"-I300", "-i300", [](AppState& s) { s.BaudIndex = 0; }},
    {"-I1200", "-i1200", [](AppState& s) { s.BaudIndex = 1; }},
    {"-I2400", "-i2400", [](AppState& s) { s.BaudIndex = 2; }},
    {"-I4800", "-i4800", [](AppState& s) { s.BaudIndex = 3; }},
    {"-I9600", "-i9600", [](AppState& s) { s.BaudIndex = 4; }},
    {"-I19200", "-i19200", [](AppState& s) { s.BaudIndex = 5; }},
    {"-I38400", "-i38400", [](AppState& s) { s.BaudIndex = 6; }},
    {"-D", "-d", [](AppState& s) { s.LongStartDelay = true; }},
    {"-C", "-c", [](AppState& s) { s.CloseAfterDownload = true; }},
    {"-R", "-r", [](AppState& s) { s.RunAfterDownload = true; }},
    {"-F", "-f", [](AppState& s) { s.FlashMode = true; }},
};

bool IsOption(const Bytes& p) {
    return std::any_of(std::begin(kOptions), std::end(kOptions),
                       [&](const Option& o) { return p == o.upper || p == o.lower; });
}

// What the user may have meant by a parameter that is no option.
Bytes Hint(const Bytes& p) {
    Bytes upper = p;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Option& o : kOptions)
        if (upper == o.upper && p.size() > 1) return "options are exact: " + Bytes(o.upper) + " or " + Bytes(o.lower);
    if (upper.rfind("-SK", 0) == 0) return "kits: -SK8, -SK16, -SK32";
    if (upper.rfind("-I", 0) == 0) return "baud rates: -I300, -I1200, -I2400, -I4800, -I9600, -I19200, -I38400";
    if (!p.empty() && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "ports: 1, 2, 3, 4";
    if (p.find('/') != Bytes::npos) return "the program file or folder goes last, after the options";
    if (p.find('.') != Bytes::npos && p[0] != '-')
        return "a program file is named with its folder, as ./" + p + " or /home/me/" + p;
    return "see pilotrix --help";
}

}  // namespace

void TMainForm::SetWindowSystemParams(std::vector<bool> taken) { windowSystemParams_ = std::move(taken); }

void TMainForm::ApplyOptions() {
    for (const Bytes& p : params_)
        for (const Option& o : kOptions)
            if (p == o.upper || p == o.lower) o.apply(st_);
    // Said once each, whatever happens next; the last parameter is the
    // program file or folder when it has a "/", and a -C run without one
    // says why it ends instead.
    for (std::size_t i = 0; i < params_.size(); ++i) {
        const Bytes& p = params_[i];
        const bool last = i + 1 == params_.size();
        const bool path = p.find('/') != Bytes::npos;
        if (IsOption(p) || TakenByWindowSystem(i)) continue;
        if ((last && path) || (st_.CloseAfterDownload && (last || path))) continue;
        desktop_.ErrorLine("pilotrix: ignored: " + p + " (" + Hint(p) + ")");
    }
}

bool TMainForm::TakenByWindowSystem(std::size_t i) const {
    return i < windowSystemParams_.size() && windowSystemParams_[i];
}

// Why a -C run has nothing to download, for its one line on stderr.
Bytes TMainForm::NoJobReason(bool folder) const {
    const Bytes& last = params_.back();
    Bytes misplaced;  // a path given before the end
    for (std::size_t i = 0; i + 1 < params_.size(); ++i)
        if (params_[i].find('/') != Bytes::npos && !TakenByWindowSystem(i)) misplaced = params_[i];
    Bytes why;
    if (IsOption(last) || (!last.empty() && last[0] == '-'))
        why = "the last parameter is " + last + (TakenByWindowSystem(params_.size() - 1) ? ", an option of Qt's" : ", an option") +
              "; the program file goes last" + (misplaced.empty() ? Bytes() : ": " + misplaced);
    else if (folder)
        why = last + " is a folder";
    else if (last.find('/') == Bytes::npos)
        why = last + " has no folder; name it as ./" + last + " or with its full path";
    else
        why = last + " has no \".\" in its name, so it names a folder";
    return "-C without a program file to download: " + why;
}

void TMainForm::FormActivate() {
    if (activated_) return;  // later activations (after a dialog, say) do nothing
    activated_ = true;

    st_.LongStartDelay = false;
    st_.FlashPhase = 1;
    st_.FlashMode = st_.RunAfterDownload = st_.CloseAfterDownload = false;
    st_.Logging = st_.ChatMode = false;
    st_.RxLineCount = 0;
    st_.RxLineLimit = 500;
    st_.KitType = 2;
    st_.PortIndex = 0;
    st_.BaudIndex = 4;
    st_.DataBitsIndex = 3;
    st_.StopBitsIndex = 2;
    st_.ParityIndex = 2;
    st_.InverseDtr = 0;
    st_.CurrentFile.clear();
    st_.ReloadRequested = false;
    st_.Uploading = false;
    st_.UploadBytes = 0;
    st_.UploadMode = CaptureMode::Manual;
    st_.TerminalOutput = true;
    st_.PartialLine.clear();

    ApplyOptions();

    view_.SetItemIndex(Ctl::COMsetting, st_.PortIndex);
    ShowComDevice();
    view_.SetItemIndex(Ctl::Baudsetting, st_.BaudIndex);
    view_.SetItemIndex(Ctl::Kitsetting, st_.KitType - 1);

    Kitsettingchange();
    ShowPortsConfProblems();

    if (params_.empty()) return;
    const Bytes& last = params_.back();
    // An existing folder is a folder even with a "." in its name.
    const bool folder = IsDirectory(last);
    const bool programFile = last.find('/') != Bytes::npos && last.find('.') != Bytes::npos && !folder;
    if (programFile) {
        job_.Start();
    } else if (st_.CloseAfterDownload) {
        // -C asks for a job; without one it would wait forever, windowless.
        job_.Start();
        JobFailed(exit_status::kFileRead, NoJobReason(folder));
        return;
    }

    ConnectButClick();
    if (ending_ || closed_) return;  // a signal, or -C and the port failed

    if (st_.LongStartDelay) BaudsettingChange();
    if (closed_) return;

    if (last.find('/') != Bytes::npos) {
        int f = (st_.LongStartDelay && st_.KitType != 1) ? 9 : 1;
        int steps = f * (6 - st_.BaudIndex);
        for (int i = 0; i < steps && !ending_; ++i) {
            Status(0, "Connecting...");
            WaitSettle();
        }
        if (ending_) return;
        st_.CurrentFile = last;
        if (programFile) {
            // Nothing goes to the kit for a file that cannot be read, and
            // panel 0 keeps saying so.
            std::int64_t size = 0;
            if (IoResult readable = MeasureProgramFile(st_.CurrentFile, size); !readable) {
                Status(3, PathText(st_.CurrentFile));
                if (!st_.CloseAfterDownload)
                    desktop_.ShowMessageDlg("File Open Error !\r" + PathText(st_.CurrentFile), MsgIcon::Information);
                Status(0, "File open error !");
                JobFailed(exit_status::kFileRead, "File Open Error ! " + st_.CurrentFile + ": " + readable.text);
                return;
            }
            SendEscapeAndSettle();
            FileReloadClick();
            // Refused before the command word (an ELF file without
            // records): the panels keep saying why.
            if (ProgramFileRefused()) return;
            view_.SetFocus(Ctl::Download);
            Status(3, PathText(st_.CurrentFile));
            if (LineGone()) return;  // panel 0 says the download was not done
        } else {
            filebox_.SetInitialDir(TrimControls(st_.CurrentFile));
            Status(3, "defaultpath=" + PathText(st_.CurrentFile));
        }
    }

    Status(0, "Ready");
}

}  // namespace pilotrix
