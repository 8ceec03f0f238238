// The ELF reader on any bytes: it never fails hard, a refusal says why and
// makes no record, and what it makes is well-formed records, 16 data bytes
// at most a line, that load the same bytes in both formats.
#include "download/elf_records.h"
#include "fuzz/fuzz_support.h"
#include "sim/kit/memory_image.h"
#include "sim/kit/records.h"

namespace {

using pilotrix::Bytes;
using pilotrix::BytesView;
using pilotrix::RecordFormat;
namespace kit = pilotrix::kit;

// What the records load, read as the kit reads them.
std::uint32_t Loaded(const Bytes& text, std::size_t& bytes) {
    kit::MemoryImage image;
    std::uint32_t base = 0;
    std::size_t at = 0;
    int ends = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        FUZZ_CHECK(end != Bytes::npos, "a line without CR LF");
        const kit::ParseResult p = kit::parseRecord(BytesView(text).substr(at, end - at));
        FUZZ_CHECK(p.ok(), "a malformed record");
        const kit::Record& r = p.record;
        FUZZ_CHECK(r.type != kit::RecordType::Data || r.data.size() <= 16, "more than 16 data bytes");
        if (r.type == kit::RecordType::ExtSegment || r.type == kit::RecordType::ExtLinear) base = r.address;
        if (r.type == kit::RecordType::Data)
            image.write(r.format == kit::RecordFormat::IntelHex ? base + r.address : r.address, r.data);
        if (r.type == kit::RecordType::End) ++ends;
        at = end + 2;
    }
    FUZZ_CHECK(ends == 1, "not exactly one end record");
    bytes = image.size();
    return image.crc();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const BytesView image(reinterpret_cast<const char*>(data), size);
    pilotrix::RecordText srec, ihex;
    const pilotrix::ElfResult s = pilotrix::ElfImageRecords(image, RecordFormat::SRecord, "fuzz.elf", srec);
    const pilotrix::ElfResult h = pilotrix::ElfImageRecords(image, RecordFormat::IntelHex, "fuzz.elf", ihex);
    FUZZ_CHECK(s.error == h.error, "the formats disagree on the file");
    if (!s) {
        FUZZ_CHECK(!s.text.empty() && !h.text.empty(), "a refusal without a reason");
        FUZZ_CHECK(srec.text.empty() && ihex.text.empty(), "records from a refused file");
        return 0;
    }
    std::size_t sBytes = 0, hBytes = 0;
    const std::uint32_t sCrc = Loaded(srec.text, sBytes);
    const std::uint32_t hCrc = Loaded(ihex.text, hBytes);
    FUZZ_CHECK(sBytes > 0 && sBytes == hBytes && sCrc == hCrc, "the formats load different bytes");
    FUZZ_CHECK(srec.lines > 2 && ihex.lines > 1, "line counts");
    return 0;
}
