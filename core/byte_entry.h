#pragma once
#include "platform/bytes.h"

namespace pilotrix {

// Bytes typed to be sent as they are: in hex ("03", "1B 5B 41", pairs may
// run together), or as text where \r \n \t \e \\ and \xNN stand for their
// bytes.
enum class ByteEntryForm { Hex, Text };

struct ByteEntry {
    Bytes bytes;
    Bytes error;  // why the entry cannot be sent; empty when it can
};

ByteEntry ParseByteEntry(BytesView entry, ByteEntryForm form);
// The text form alone: an empty entry is no fault here.
ByteEntry ParseEscapedText(BytesView entry);

}  // namespace pilotrix
