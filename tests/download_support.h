#pragma once
// What the download tests share: program files made on the spot, the
// program connected to a simulated kit, and a kit that only ACKs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/kit/records.h"
#include "sim/sim_kit.h"
#include "sim/sim_rig.h"

namespace download_tests {

using namespace pilotrix;
using pilotrix::sim::SimKit;
using pilotrix::sim::SimRig;

inline const Bytes ESC = "\x1b", CR = "\r", ACK = "\x06";

inline std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "pilotrix_dl_" + std::to_string(::getpid()) + "_" + name;
}

inline std::string WriteFile(const std::string& name, const Bytes& content) {
    std::string p = TempPath(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

inline Bytes SRec(int type, std::uint32_t addr, std::vector<std::uint8_t> data) {
    return kit::formatSRecord(type, addr, data);
}

// A valid three-record S-record file for the 16-bit kit, CR LF line ends.
inline std::vector<Bytes> ThreeRecords() {
    return {SRec(0, 0, {'d', 'e', 'm', 'o'}), SRec(2, 0xFF0000, {1, 2, 3, 4, 5, 6, 7, 8}), SRec(8, 0xFF0000, {})};
}

inline Bytes Join(const std::vector<Bytes>& lines) {
    Bytes s;
    for (auto& l : lines) s += l + "\r\n";
    return s;
}

inline bool Contains(const std::vector<Bytes>& v, const Bytes& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

// The program connected to a kit on the simulated line. The file is chosen
// in the window (Load); -C, which without a program file on the command
// line ends a run at once, is set as if it had come with one.
struct DownloadRig : SimRig {
    explicit DownloadRig(std::vector<Bytes> params = {"1"}, kit::Family family = kit::Family::Bits16,
                         kit::Faults faults = {})
        : SimRig(WithoutClose(params)) {
        Start();
        if (Contains(params, "-C")) st().CloseAfterDownload = true;
        kit = std::make_unique<SimKit>(loop, port, kit::profileFor(family), faults);
    }
    static std::vector<Bytes> WithoutClose(std::vector<Bytes> p) {
        p.erase(std::remove(p.begin(), p.end(), "-C"), p.end());
        return p;
    }
    // Load with the file dialog answered by `path`.
    void Load(const std::string& path) {
        filebox.answers.push_back([path](sim::SimFileDialog& d) {
            d.fileName = path;
            return true;
        });
        form->Guard([&] { form->DownloadClick(); });
    }
    std::unique_ptr<SimKit> kit;
};

// The program started as a command-line job, `params` and then the program
// file, with the kit on the line from the start.
struct JobRig : SimRig {
    JobRig(std::vector<Bytes> params, const std::string& file, kit::Faults faults = {})
        : SimRig(WithFile(std::move(params), file)) {
        kit = std::make_unique<SimKit>(loop, port, kit::profileFor(kit::Family::Bits16), faults);
    }
    static std::vector<Bytes> WithFile(std::vector<Bytes> p, const std::string& file) {
        p.push_back(file);
        return p;
    }
    // When `bytes` first went out from `from` on, or -1.
    std::int64_t SentAt(const Bytes& bytes, std::int64_t from = 0) const {
        for (const auto& s : port.sent)
            if (s.t >= from && s.bytes == bytes) return s.t;
        return -1;
    }
    std::unique_ptr<SimKit> kit;
};

// A kit that accepts the command and ACKs every line, nothing else; it can
// be told to answer line N after a given command word with NAK.
struct AckingLine {
    explicit AckingLine(SimRig& rig, Bytes failWord = "", int failLine = 0)
        : rig_(rig), failWord_(std::move(failWord)), failLine_(failLine) {
        rig.port.onSend = [this](BytesView b) {
            sends.emplace_back(b);
            if (b == "HEXDWL" || b == "HEXDWL1" || b == "HEXDWL2") {
                word_ = Bytes(b);
                line_ = -1;
            }
            if (b == "\r" && !word_.empty()) {
                ++line_;
                Bytes answer = line_ == 0 ? word_ : (word_ == failWord_ && line_ == failLine_) ? "\x15" : ACK;
                rig_.loop.after(10, [this, answer] { rig_.port.Arrive(answer); });
            }
            if (b == ESC) word_.clear();
        };
    }
    ~AckingLine() { rig_.port.onSend = nullptr; }
    std::vector<Bytes> sends;

private:
    SimRig& rig_;
    Bytes failWord_;
    int failLine_;
    Bytes word_;
    int line_ = -1;
};

}  // namespace download_tests
