#pragma once
#include <QString>

#include "platform/bytes.h"

namespace pilotrix::ui {

// The Qt boundary: Windows-1252 bytes <-> QString through the code page's
// table (0x85 shows as an ellipsis).
QString ToQt(BytesView bytes);
Bytes FromQt(const QString& s);
// File paths are the file system's bytes; they cross through Qt's
// file-name encoding, never the code page.
QString PathToQt(BytesView path);
Bytes PathFromQt(const QString& path);
// Texts of message boxes separate their lines with CR.
QString MessageText(BytesView bytes);

}  // namespace pilotrix::ui
