#pragma once
#include "core/line_buffer.h"
#include "core/text_file.h"

namespace testfiles {

// The line being assembled, whole: the start that assembly let go of read
// back from the file that holds it, then what assembly holds.
inline pilotrix::Bytes HeldLine(const pilotrix::LineBuffer& line, const pilotrix::TextFile& file) {
    pilotrix::Bytes whole(line.Base(), '\0');
    if (!whole.empty() && !file.ReadAhead(0, whole.data(), whole.size())) return "(the start is held nowhere)";
    whole.append(line.view());
    return whole;
}

}  // namespace testfiles
