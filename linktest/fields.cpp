#include "fields.h"

#include <QPlainTextEdit>
#include <stdexcept>

#include "Umylib.h"

int StrToInt(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok) throw std::runtime_error("'" + text.toStdString() + "' is not a valid integer value");
    return value;
}

std::string sendBoxBytes(const QPlainTextEdit& box) {
    const QByteArray utf8 = box.toPlainText().toUtf8();
    std::string out;
    out.reserve(static_cast<size_t>(utf8.size()));
    for (const char c : utf8) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

void setSendBoxBytes(QPlainTextEdit& box, std::string_view bytes) {
    std::string lines;
    lines.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            lines += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            lines += bytes[i];
        }
    }
    box.setPlainText(QString::fromUtf8(lines.data(), static_cast<qsizetype>(lines.size())));
}

void switchHexSend(QPlainTextEdit& box, std::string& kept, bool on) {
    if (!on) return setSendBoxBytes(box, kept);
    kept = sendBoxBytes(box);
    if (kept.empty()) return;
    const std::string hex = TMYCLASS::BytesToHexStr(reinterpret_cast<const std::uint8_t*>(kept.data()),
                                                    static_cast<int>(kept.size()));
    box.setPlainText(QString::fromStdString(hex));
}
