// The program file reader against a plain reference of its rules, read the
// way the download reads: one line, then a line after each "not at end".
// Inputs above 64 KiB cross the reader's buffer boundary.
#include "core/text_file.h"
#include "fuzz/fuzz_support.h"

namespace {

using pilotrix::Bytes;

// A line ends at CR, at CR LF or at a lone LF, Ctrl+Z ends the file, an
// empty file is one empty line.
std::vector<Bytes> Reference(const Bytes& data) {
    const Bytes text = data.substr(0, data.find('\x1a'));
    std::vector<Bytes> lines;
    std::size_t i = 0;
    do {
        Bytes line;
        while (i < text.size() && text[i] != '\r' && text[i] != '\n') line += text[i++];
        if (i < text.size() && text[i++] == '\r' && i < data.size() && data[i] == '\n') ++i;
        lines.push_back(line);
    } while (i < text.size());
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz::ScratchDir() + "/program.txt";
    const Bytes content(reinterpret_cast<const char*>(data), size);
    fuzz::WriteScratch("program.txt", content);

    pilotrix::TextFile f;
    FUZZ_CHECK(bool(f.Reset(path)), "cannot open");
    std::vector<Bytes> got{f.ReadLine()};
    while (!f.Eof()) {
        got.push_back(f.ReadLine());
        FUZZ_CHECK(got.size() <= size + 1, "more lines than bytes");
    }
    FUZZ_CHECK(f.Eof(), "Eof does not stay");
    f.Close();
    FUZZ_CHECK(got == Reference(content), "lines differ from the reference");
    return 0;
}
