/*
 * Converts text between program bytes and Qt strings, one table lookup per character, while paths
 * take a separate route that skips the table.
 */
#include "ui/text.h"

#include <QFile>

#include "platform/cp1252.h"

namespace pilotrix::ui {

QString ToQt(BytesView bytes) {
    QString s;
    s.reserve(static_cast<qsizetype>(bytes.size()));
    for (unsigned char b : bytes) s.append(QChar(static_cast<char16_t>(Cp1252ToUnicode(b))));
    return s;
}

Bytes FromQt(const QString& s) {
    Bytes out;
    out.reserve(static_cast<std::size_t>(s.size()));
    for (QChar c : s) {
        int b = UnicodeToCp1252(c.unicode());
        // A character without a byte in the code page is dropped, so the result can be shorter
        // than the input.
        if (b >= 0) out += static_cast<char>(b);
    }
    return out;
}

QString PathToQt(BytesView path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

Bytes PathFromQt(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString MessageText(BytesView bytes) {
    QString s = ToQt(bytes);
    // Only one final CR goes: "a\rb\r" becomes "a\nb".
    if (s.endsWith(QLatin1Char('\r'))) s.chop(1);
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

}  // namespace pilotrix::ui
