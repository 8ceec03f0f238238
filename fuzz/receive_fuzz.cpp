// Received chunks into a connected program with the log on, checked after
// every chunk against a reference model of line assembly: the view's lines,
// the line count and beeps, and at the end the log file, byte for byte.
#include "fuzz/fuzz_support.h"

namespace {

using pilotrix::Bytes;
constexpr char kMarker = '\x85';

struct Model {
    std::vector<Bytes> lines;
    Bytes partial;
    int count = 0;
    std::size_t beeps = 0;
    std::int64_t lastBell = -1;
    char lineEnd = 0;  // the CR or LF that just ended a line, else 0
    Bytes log;

    void Complete() {
        log += partial + "\r\n";
        if (lines.empty()) lines.push_back(partial);
        else lines.back() = partial;
        lines.emplace_back();
        if (++count > 500) {
            lines.clear();
            count = 0;
        }
        partial.clear();
    }
    // CR, LF, CR LF and LF CR each end one line, also across chunks; a
    // bell sounds at most once in 100 ms.
    void Chunk(const Bytes& chunk, std::int64_t now) {
        const bool hadPartial = !partial.empty();
        bool sawEnd = false;
        for (unsigned char b : chunk) {
            const bool endByte = b == 13 || b == 10;
            if (endByte) {
                if (lineEnd != 0 && lineEnd != static_cast<char>(b)) {
                    lineEnd = 0;
                    continue;
                }
                lineEnd = static_cast<char>(b);
                Complete();
                sawEnd = true;
                continue;
            }
            lineEnd = 0;
            if (b >= 32) partial += static_cast<char>(b);
            else if (b == 7) {
                if (lastBell < 0 || now - lastBell >= 100) {
                    ++beeps;
                    lastBell = now;
                }
            } else if (b == 8) {
                if (!partial.empty()) partial.pop_back();
            } else if (b == 9) partial.append(8 - partial.size() % 8, ' ');
        }
        if (!partial.empty()) {
            if (lines.empty()) {
                lines.push_back(partial + kMarker);
                ++count;
            } else {
                lines.back() = partial + kMarker;
            }
        } else if (hadPartial && !sawEnd) {
            lines.back().clear();
        }
    }
    void Clear() {
        lines = {"...", " "};
        count = 1;
        partial.clear();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pilotrix;
    static const std::string logPath = fuzz::ScratchDir() + "/receive.log";
    fuzz::Input in(data, size);
    sim::SimRig rig;
    rig.Start();
    rig.form->ConnectButClick();
    FUZZ_CHECK(rig.port.IsPortOpen(), "not connected");
    rig.filebox.answers.push_back([](sim::SimFileDialog& d) {
        d.fileName = logPath;
        return true;
    });
    rig.form->OpenLogFileClick();
    FUZZ_CHECK(rig.st().Logging, "log not open");
    const std::size_t beeps0 = rig.desktop.beeps.size();

    Model m;
    while (!in.Empty()) {
        const std::uint8_t op = in.Byte();
        Bytes chunk;
        if (op < 200) {
            chunk = in.Take(op + 1u);
        } else if (op < 240) {
            chunk = in.Take(in.U16() % 5000 + 1u);
        } else if (op < 245) {
            rig.form->ClrInMemoClick();
            m.Clear();
        } else if (op < 250) {
            rig.loop.advanceBy(in.Byte());  // time between chunks, for the bell
        } else {
            // Many copies of one byte: long lines, or past the line limit.
            const std::size_t n = in.U16() % 3000 + 1u;
            chunk.assign(n, static_cast<char>(in.Byte()));
        }
        if (!chunk.empty()) {
            rig.Receive(chunk);
            // The port hands over at most 2048 bytes per event.
            for (std::size_t i = 0; i < chunk.size(); i += 2048) m.Chunk(chunk.substr(i, 2048), rig.loop.nowMs());
        }
        fuzz::CheckReceiveView(rig);
        FUZZ_CHECK(rig.view.rx.lines == m.lines, "view differs from the model");
        FUZZ_CHECK(rig.st().RxLineCount == m.count, "line count differs from the model");
        FUZZ_CHECK(rig.desktop.beeps.size() - beeps0 == m.beeps, "beeps differ from the model");
    }
    rig.form->CloseLogFileClick();
    FUZZ_CHECK(rig.desktop.boxes.empty(), "a box was shown");
    const Bytes log = fuzz::ReadAll(logPath);
    const Bytes header =
        "Velmora Starterkit Pilotrix Logfile " + rig.desktop.dateText + " " + rig.desktop.timeText + "\r\n";
    FUZZ_CHECK(log == header + m.log, "log file differs from the received lines");
    return 0;
}
