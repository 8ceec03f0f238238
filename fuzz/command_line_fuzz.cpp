// Random command lines into the program's start-up, with the kit's monitor
// on the line, then time for whatever it started. A stall is a wait that
// could never end: a hang of the real program. Paths are kept inside a
// scratch folder, so the fuzzer never reads the machine's files.
#include <sys/stat.h>

#include "fuzz/fuzz_support.h"
#include "sim/sim_kit.h"

namespace {

using pilotrix::Bytes;

const std::string& Sandbox() {
    static const std::string dir = [] {
        const std::string d = fuzz::ScratchDir() + "/cmd";
        ::mkdir(d.c_str(), 0700);
        ::mkdir((d + "/dir").c_str(), 0700);
        std::ofstream(d + "/p.mhx", std::ios::binary)
            << "S0070000646D6F3B\r\nS10B00000102030405060708D8\r\nS9030000FC\r\n";
        return d;
    }();
    return dir;
}

// Only a parameter with a '/' can name a file or folder: it goes under the
// sandbox, and ".." cannot leave it.
Bytes Confine(Bytes p) {
    if (p.find('/') == Bytes::npos) return p;
    for (std::size_t i; (i = p.find("..")) != Bytes::npos;) p[i + 1] = '_';
    return Sandbox() + (p[0] == '/' ? "" : "/") + p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pilotrix;
    Sandbox();
    fuzz::Input in(data, size);
    const kit::Family families[] = {kit::Family::Bits8, kit::Family::Bits16, kit::Family::Bits32};
    const kit::Family family = families[in.Byte() % 3];
    // Parameters are separated by NUL bytes.
    std::vector<Bytes> params;
    const Bytes rest = in.Take(size);
    for (std::size_t start = 0; !rest.empty() && params.size() < 8;) {
        std::size_t end = std::min(rest.find('\0', start), rest.size());
        params.push_back(Confine(rest.substr(start, std::min<std::size_t>(end - start, 200))));
        if (end == rest.size()) break;
        start = end + 1;
    }

    sim::SimRig rig(params);
    sim::SimKit kit(rig.loop, rig.port, kit::profileFor(family));
    try {
        rig.Start();
        // Parameters connect, except -C with nothing to download (status 3)
        // and a malformed test step (status 9): such a run ends at once with
        // a line saying why.
        const bool refused = !params.empty() && !rig.port.IsPortOpen();
        FUZZ_CHECK(!params.empty() || !rig.port.IsPortOpen(), "connected without parameters");
        if (refused) {
            FUZZ_CHECK(!rig.desktop.errorLines.empty(), "a run refused before connecting without a line on stderr");
            if (rig.form->ExitStatus() != pilotrix::exit_status::kBadStep) {
                FUZZ_CHECK(rig.st().CloseAfterDownload, "parameters without -C did not connect");
                FUZZ_CHECK(rig.form->ExitStatus() == pilotrix::exit_status::kFileRead,
                           "a refused -C run without status 3");
            }
        }
        rig.loop.advanceBy(60000);
    } catch (const sim::Stall& e) {
        fuzz::Fail(std::string("stall: ") + e.what());
    }
    fuzz::CheckDownload(rig);
    return 0;
}
