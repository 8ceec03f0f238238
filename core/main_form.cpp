#include "core/main_form.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/dialog_forms.h"

namespace pilotrix {

TMainForm::TMainForm(Platform p, std::vector<Bytes> params)
    : loop_(p.loop),
      view_(p.view),
      filebox_(p.filebox),
      desktop_(p.desktop),
      port_(p.port),
      params_(std::move(params)),
      timer1_(p.loop, 1000, [this] { Guard([this] { Timer1Timer(); }); }),
      timer2_(p.loop, 5, [this] { Guard([this] { Timer2Timer(); }); }),
      timer3_(p.loop, 680, [this] { Guard([this] { Timer3Timer(); }); }),
      answerQuiet_(p.loop, 5, [this] { Guard([this] { AnswerQuietTimer(); }); }),
      quietFlush_(p.loop.createTimer([this] { FlushQuietFiles(); })) {
    LineSettings line = port_.Settings();
    line.stopBits = ComPortStopBits::sb2BITS;
    port_.SetSettings(line);
    port_.SetComPortPollingDelay(0);
    port_.SetEnableDTROnOpen(false);
    port_.SetOutputTimeout(2000);
    port_.SetOnReceiveData([this](SerialPort& sender, const char* data, int size) {
        Guard([&] { CommPortDriverReceiveData(sender, data, size); });
    });
    port_.SetOnLineLost([this](SerialPort&) { Guard([this] { CommPortLineLost(); }); });
    port_.SetOnLineBack([this](SerialPort&) { Guard([this] { CommPortLineBack(); }); });
}

void TMainForm::AttachDialogs(TInfosheet* info, TComMenu* com, TUploadsettings* upload) {
    infosheet_ = info;
    comMenu_ = com;
    uploadSettings_ = upload;
}

void TMainForm::ReportIoError(const IoError& e) {
    if (ending_) {
        std::fprintf(stderr, "pilotrix: I/O-Fehler %d\n", e.code);
        return;
    }
    const Bytes text = "I/O-Fehler " + std::to_string(e.code);
    // During a -C job the only file read is the program file; no box may
    // wait for a click there.
    if (JobRunning() && st_.CloseAfterDownload) {
        JobFailed(exit_status::kFileRead, st_.CurrentFile + ": " + text + " (" + std::strerror(e.code) + ")");
        return;
    }
    desktop_.ErrorReport(text);
}

// Nothing goes to the kit once the program is ending, nor from a routine
// that was under way when the line was lost.
void TMainForm::Send(BytesView bytes) {
    if (ending_ || sendsDropped_) return;
    port_.SendBytes(bytes.data(), static_cast<int>(bytes.size()));
}

void TMainForm::Image1Click() {
    if (st_.InfoReady && infosheet_) infosheet_->ShowModal();
}

void TMainForm::About2Click() { Image1Click(); }

}  // namespace pilotrix
