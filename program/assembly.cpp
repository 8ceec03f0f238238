// The main form put together from its subsystems: the one place that knows
// them all, so that none of them, nor the core, needs another's header.
#include "core/main_form.h"
#include "download/form_services.h"
#include "platform/cp1252.h"
#include "serial/link_state.h"
#include "terminal/chat_history.h"
#include "terminal/chat_pacing.h"
#include "terminal/line_stamps.h"
#include "terminal/line_assembly.h"
#include "terminal/log_file.h"
#include "terminal/receive_queue.h"
#include "terminal/test_run.h"
#include "upload/capture.h"

namespace pilotrix {

// The timers are built disabled, so none can tick into a subsystem before the body has made it.
TMainForm::TMainForm(Platform p, std::vector<Bytes> params)
    : loop_(p.loop),
      view_(p.view),
      filebox_(p.filebox),
      desktop_(p.desktop),
      port_(p.port),
      notes_(p.notes),
      params_(std::move(params)),
      timer1_(p.loop, 1000, [this] { Guard([this] { Timer1Timer(); }); }),
      timer2_(p.loop, 5, [this] { Guard([this] { Timer2Timer(); }); }),
      timer3_(p.loop, 680, [this] { Guard([this] { Timer3Timer(); }); }),
      quietFlush_(p.loop) {
    // The subsystems, in this order: each may use those before it.
    subsystems_.link = std::make_unique<LinkState>();
    subsystems_.rxQueue = std::make_unique<ReceiveQueue>(
        *this, p.loop, p.port, [this](BytesView chunk, bool toJudge) { RouteChunk(chunk, toJudge); });
    subsystems_.rxLines = std::make_unique<LineAssembly>(st_, p.view, p.desktop, p.loop);
    // The file name is read when an error occurs, not here, so the message names the log then in
    // use.
    subsystems_.log =
        std::make_unique<TerminalLog>(st_, p.view, p.filebox, p.desktop, quietFlush_,
                                      [this](const IoError& e) { ReportIoError(e, "log file " + st_.LogFileName); });
    subsystems_.chat = std::make_unique<ChatPacing>();
    subsystems_.chatHistory = std::make_unique<ChatHistory>();
    subsystems_.stamps = std::make_unique<LineStamps>();
    // The lines and the log were made before the stamps, so they are given them now. Both get the
    // same object, which subsystems_ goes on owning.
    subsystems_.rxLines->SetStamps(subsystems_.stamps.get());
    subsystems_.log->SetStamps(subsystems_.stamps.get());
    subsystems_.downloadHost = std::make_unique<DownloadServices>(*this);
    // downloadHost is dereferenced here and so has to be made first. The download shares timer1_
    // and timer3_ with the form, whose constructor gave them their handlers.
    subsystems_.download = std::make_unique<Download>(
        *subsystems_.downloadHost, st_,
        DownloadWorld{p.loop, p.view, p.filebox, p.desktop, p.port, timer1_, timer3_, p.notes},
        [this] { Guard([this] { AnswerQuietTimer(); }); });
    subsystems_.capture = std::make_unique<UploadCapture>(
        st_, p.view, p.filebox, p.desktop, quietFlush_,
        UploadCapture::Hooks{
            [this](BytesView bytes, int intervalMs) { SendAndSettle(bytes, intervalMs); },
            [this] { subsystems_.rxLines->DropLine(); },
            [this](const IoError& e) { ReportIoError(e, "capture file " + st_.UploadFileName); },
        });
    // A completed line is logged first, then given to the capture.
    subsystems_.rxLines->AddListener(*subsystems_.log);
    subsystems_.rxLines->AddListener(*subsystems_.capture);
    // Read, changed and written back, so that only the stop bits differ from what the port had.
    LineSettings line = port_.Settings();
    line.stopBits = ComPortStopBits::sb2BITS;
    port_.SetSettings(line);
    port_.SetComPortPollingDelay(0);
    port_.SetEnableDTROnOpen(false);
    port_.SetOutputTimeout(2000);
    // The handlers keep this form's address, so the port must raise no event after the form is
    // gone.
    port_.SetOnReceiveData([this](SerialPort& sender, const char* data, int size) {
        Guard([&] { CommPortDriverReceiveData(sender, data, size); });
    });
    port_.SetOnLineLost([this](SerialPort&) { Guard([this] { CommPortLineLost(); }); });
    port_.SetOnLineBack([this](SerialPort&) { Guard([this] { CommPortLineBack(); }); });
}

// Defaulted here because the owning pointers in subsystems_ need complete types to delete, and the
// includes above provide them.
TMainForm::~TMainForm() = default;

// The form keeps the first two pointers and the capture gets the third. COMPort1Click reports the
// menu as not available while the COM pointer is null.
void TMainForm::AttachDialogs(ModalDialog* info, ModalDialog* com, ModalDialog* upload) {
    infosheet_ = info;
    comMenu_ = com;
    subsystems_.capture->AttachDialog(upload);
}

}  // namespace pilotrix
