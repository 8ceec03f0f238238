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


}  // namespace

void TMainForm::ApplyOptions() {
    for (const Bytes& p : params_)
        for (const Option& o : kOptions)
            if (p == o.upper || p == o.lower) o.apply(st_);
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

    if (params_.empty()) return;
    const Bytes& last = params_.back();
    if (last.find('/') != Bytes::npos && last.find('.') != Bytes::npos) job_.Start();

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
        // An existing folder is a folder even with a "." in its name.
        if (st_.CurrentFile.find('.') != Bytes::npos && !IsDirectory(st_.CurrentFile)) {
            SendEscapeAndSettle();
            FileReloadClick();
            view_.SetFocus(Ctl::Download);
            Status(3, PathText(st_.CurrentFile));
        } else {
            filebox_.SetInitialDir(TrimControls(st_.CurrentFile));
            Status(3, "defaultpath=" + PathText(st_.CurrentFile));
        }
    }

    Status(0, "Ready");
}

}  // namespace pilotrix
