#pragma once
// Shared by the fuzz targets: the input read as a stream of choices, a
// scratch folder, and a loud failure when an invariant breaks (libFuzzer
// keeps the input that did it).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/sim_rig.h"

namespace fuzz {

using pilotrix::Bytes;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
    bool Empty() const { return n_ == 0; }
    std::uint8_t Byte() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() << 8 | Byte()); }
    Bytes Take(std::size_t len) {
        len = std::min(len, n_);
        Bytes b(reinterpret_cast<const char*>(p_), len);
        p_ += len;
        n_ -= len;
        return b;
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "\n*** invariant broken: %s\n", what.c_str());
    std::abort();
}
#define FUZZ_CHECK(cond, what)           \
    do {                                 \
        if (!(cond)) ::fuzz::Fail(what); \
    } while (0)

// One folder per process under $TMPDIR, left behind (libFuzzer does not
// unwind at its end); ./build.sh fuzz points TMPDIR into build-fuzz/.
inline const std::string& ScratchDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pilotrix-fuzz-XXXXXX";
        const char* d = ::mkdtemp(tmpl.data());
        if (!d) Fail("no scratch folder");
        return std::string(d);
    }();
    return dir;
}

inline std::string WriteScratch(const std::string& name, const Bytes& content) {
    std::string p = ScratchDir() + "/" + name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p;
}

inline Bytes ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The next `n` boxes and file dialogs all get the same answer: OK (the file
// dialog with `file`) or Cancel.
inline void AnswerAll(pilotrix::sim::SimRig& rig, bool ok, const std::string& file, int n) {
    rig.desktop.answers.clear();
    rig.filebox.answers.clear();
    for (int i = 0; i < n; ++i) {
        rig.desktop.answers.push_back([ok] { return ok ? pilotrix::MsgResult::Ok : pilotrix::MsgResult::Cancel; });
        rig.filebox.answers.push_back([ok, file](pilotrix::sim::SimFileDialog& d) {
            d.fileName = file;
            return ok;
        });
    }
}

// The receive view's last line has one of its three forms; RxLineCount
// stays within the limit.
inline void CheckReceiveView(pilotrix::sim::SimRig& rig) {
    const auto& lines = rig.view.rx.lines;
    FUZZ_CHECK(rig.st().RxLineCount >= 0 && rig.st().RxLineCount <= 500,
               "RxLineCount " + std::to_string(rig.st().RxLineCount));
    if (lines.empty()) return;
    const Bytes& last = lines.back();
    const bool placeholder = last == " " && lines.size() >= 2 && lines[lines.size() - 2] == "...";
    FUZZ_CHECK(last.empty() || placeholder || last.back() == '\x85', "last line form: '" + last + "'");
}

// DownloadState is 0, 1 or 2; the program file is open exactly in state 2,
// or in state 0 after a time-out in state 2 (until the next start).
inline void CheckDownload(pilotrix::sim::SimRig& rig) {
    const auto& st = rig.st();
    FUZZ_CHECK(static_cast<int>(st.DownloadState) <= 2,
               "DownloadState " + std::to_string(static_cast<int>(st.DownloadState)));
    const bool open = st.DownloadFile.IsOpen();
    if (st.DownloadState == pilotrix::DownloadPhase::SendingLines) FUZZ_CHECK(open, "state 2 without the file");
    if (st.DownloadState == pilotrix::DownloadPhase::AwaitingEcho) FUZZ_CHECK(!open, "state 1 with the file open");
    if (st.DownloadState == pilotrix::DownloadPhase::Idle && open) {
        bool timedOut = false;
        const auto h = rig.view.PanelHistory(0);
        for (auto it = h.rbegin(); it != h.rend(); ++it) {
            if (*it == "Send HEXDWL...") break;
            if (*it == "No response from Starterkit ... !") {
                timedOut = true;
                break;
            }
        }
        FUZZ_CHECK(timedOut, "idle with the file open");
    }
    CheckReceiveView(rig);
}

}  // namespace fuzz
