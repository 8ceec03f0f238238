// A kit that answers whatever the program sends, with answers taken from
// the input, arriving after delays taken from the input: ACKs, "E", the
// command word, the capture's stop text or raw bytes, also during the
// closing waits (a completion's ESC, the refused command's ESC, the
// abort's ESC, Go's pauses, a capture's two CRs). Invariants: nothing
// crashes or stalls, the receive handler never nests (no chain of answers
// deepens the stack), a completion is followed by at most one ESC until
// the user's next action, and the download state stays consistent.
#include <cstdint>

#include "fuzz/fuzz_support.h"

namespace {

using pilotrix::Bytes;
using pilotrix::BytesView;

const std::vector<std::string>& ProgramFiles() {
    static const std::vector<std::string> files = [] {
        return std::vector<std::string>{
            fuzz::WriteScratch("one.mhx", "S9030000FC\r\n"),
            fuzz::WriteScratch("three.mhx", "S0070000646D6F3B\r\nS10B00000102030405060708D8\r\nS9030000FC\r\n"),
            fuzz::WriteScratch("empty.mhx", ""),
            fuzz::ScratchDir() + "/missing.mhx",
        };
    }();
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pilotrix;
    fuzz::Input in(data, size);
    const auto& files = ProgramFiles();
    const std::uint8_t flags = in.Byte();
    std::vector<Bytes> params = {"1"};
    if (flags & 1) params.push_back("-SK8");
    if (flags & 2) params.push_back("-F");
    if (flags & 4) params.push_back("-R");

    sim::SimRig rig(params);
    // How deep the stack is at each send: a chain of kit answers that
    // nested waits would deepen it without bound.
    const char top = 0;
    int escAfterCompletion = 0;
    rig.port.onSend = [&](BytesView sent) {
        const char here = 0;
        if (reinterpret_cast<std::uintptr_t>(&top) - reinterpret_cast<std::uintptr_t>(&here) > (2u << 20))
            fuzz::Fail("waits nest: over 2 MB of stack");
        if (sent.rfind("HEXDWL", 0) == 0) escAfterCompletion = 0;
        // Outside flash mode nothing sends ESC while the panel still says
        // the download completed, except the completion itself.
        if (sent == "\x1b" && !rig.st().FlashMode && rig.view.Status(0) == "Download completed." &&
            ++escAfterCompletion > 1)
            fuzz::Fail("more than one ESC after \"Download completed.\"");
        if (in.Empty()) return;
        const std::uint8_t how = in.Byte();
        const std::int64_t delay = how & 3;  // 0..3 ms: a kit on a pty or USB answers at once
        Bytes answer;
        switch (how >> 2 & 7) {
            case 0: return;
            case 1: answer = "\x06"; break;
            case 2: answer = "E"; break;
            case 3: answer = Bytes(sent); break;  // an echo: the command word, a line
            case 4: answer = "S8 end\r"; break;   // the capture's stop text
            case 5: answer = "S0 start\r"; break;
            default: answer = in.Take(in.Byte() % 16 + 1u); break;
        }
        rig.loop.after(delay, [&rig, answer] { rig.port.Arrive(answer); });
    };
    try {
        rig.Start();
        rig.st().UploadMode = CaptureMode::AutoOnceIdle;  // automatic capture, ended by the kit's stop text
        rig.st().StartSequence = "S0";
        rig.st().StopSequence = "S8";
        for (int round = 0; round < 8 && !in.Empty(); ++round) {
            escAfterCompletion = 0;
            const bool ok = in.Byte() & 1;
            const std::string file = files[in.Byte() % files.size()];
            fuzz::AnswerAll(rig, ok, file, 64);
            const std::uint8_t op = in.Byte();
            if (op < 160) {
                rig.form->Guard([&] { rig.form->DownloadClick(); });
            } else if (op < 200) {
                rig.form->Guard([&] { rig.form->gobtnClick(); });
            } else {
                rig.form->Guard([&] { rig.form->UploadClick(); });
                rig.Receive("S8 end\r");
            }
            // The kit goes on answering for a while: every answer provokes
            // at most the next one.
            rig.loop.advanceBy(1000);
            fuzz::CheckDownload(rig);
        }
        rig.loop.advanceBy(10000);
        fuzz::CheckDownload(rig);
    } catch (const sim::Stall& e) {
        fuzz::Fail(std::string("stall: ") + e.what());
    } catch (const std::logic_error& e) {
        // More boxes than scripted: the harness's limit, not a finding.
        if (std::string(e.what()).find("no answer scripted") == std::string::npos) throw;
    }
    rig.port.onSend = nullptr;
    return 0;
}
