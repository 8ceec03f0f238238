// The download sequencer driven by random kit answers, clock steps and user
// commands on the simulation. After every action: DownloadState is 0, 1 or
// 2; the program file is open exactly in state 2, or in state 0 after a
// time-out in state 2; the receive view keeps its forms; nothing stalls.
#include "fuzz/fuzz_support.h"

namespace {

using pilotrix::Bytes;

const std::vector<std::string>& ProgramFiles() {
    static const std::vector<std::string> files = [] {
        Bytes many;
        for (int i = 0; i < 200; ++i) many += "S1130000000102030405060708090A0B0C0D0E0FE4\r\n";
        return std::vector<std::string>{
            fuzz::WriteScratch("three.mhx", "S0070000646D6F3B\r\nS10B00000102030405060708D8\r\nS9030000FC\r\n"),
            fuzz::WriteScratch("empty.mhx", ""),
            fuzz::WriteScratch("noeol.mhx", "abc"),
            fuzz::WriteScratch("ctrlz.mhx",
                               "a\r\nb\x1a"
                               "c\r\n"),
            fuzz::WriteScratch("many.mhx", many),
            fuzz::ScratchDir() + "/missing.mhx",
            fuzz::ScratchDir(),
        };
    }();
    return files;
}

bool IsUnscriptedBox(const std::logic_error& e) {
    return std::string(e.what()).find("no answer scripted") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pilotrix;
    fuzz::Input in(data, size);
    const auto& files = ProgramFiles();
    const std::uint8_t flags = in.Byte();
    std::vector<Bytes> params = {"1"};
    if (flags & 1) params.push_back((flags & 2) ? "-SK8" : "-SK32");
    if (flags & 4) params.push_back("-F");
    if (flags & 8) params.push_back("-R");
    if (flags & 16) params.push_back("-C");

    sim::SimRig rig(params);
    try {
        rig.Start();
        while (!in.Empty()) {
            const std::uint8_t op = in.Byte();
            // Every box and file dialog of this action gets the same answer.
            const bool ok = in.Byte() & 1;
            const std::string file = files[in.Byte() % files.size()];
            fuzz::AnswerAll(rig, ok, file, 4);
            auto arrive = [&](BytesView b) { rig.Receive(b); };
            if (op < 64) {
                arrive(in.Take(op % 32 + 1u));
            } else if (op < 80) {
                arrive("\x06");
            } else if (op < 88) {
                const Bytes& w = rig.st().SendLine;
                arrive(w.rfind("HEXDWL", 0) == 0 ? w : Bytes("HEXDWL"));
            } else if (op < 92) {
                arrive("E");
            } else if (op < 96) {
                arrive("HEXDWL\r\n");
            } else if (op < 160) {
                rig.loop.advanceBy((op - 96) * 50);
            } else if (op < 192) {
                rig.form->Guard([&] { rig.form->DownloadClick(); });
            } else if (op < 208) {
                rig.form->Guard([&] { rig.form->FileReloadClick(); });
            } else if (op < 216) {
                rig.form->Guard([&] { rig.form->gobtnClick(); });
            } else if (op < 224) {
                rig.port.Vanish();
            } else if (op < 232) {
                rig.form->Guard([&] { rig.form->ConnectButClick(); });
            } else {
                const char key = static_cast<char>(in.Byte());
                rig.form->Guard([&] { rig.form->TxMemoKeyPress(key); });
            }
            fuzz::CheckDownload(rig);
        }
        // Left alone, every download ends or waits for an answer that has
        // no time-out (the first line, an erase).
        rig.loop.advanceBy(10000);
        fuzz::CheckDownload(rig);
    } catch (const sim::Stall& e) {
        fuzz::Fail(std::string("stall: ") + e.what());
    } catch (const std::logic_error& e) {
        if (!IsUnscriptedBox(e)) throw;
        // More boxes in one action than scripted: the harness's limit, not a finding.
    }
    return 0;
}
