#include "send_box.h"

SendBox::SendBox(QWidget* parent) : QPlainTextEdit(parent) {
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!showing_) held_.reset();  // edited: the text is what is sent now
    });
}

void SendBox::setEncoding(TextEncoding encoding) {
    encoding_ = encoding;
    if (held_) showHeld();
}

std::string SendBox::bytes() const {
    if (held_) return *held_;
    std::string text;
    const QByteArray utf8 = toPlainText().toUtf8();
    text.reserve(static_cast<size_t>(utf8.size()));
    for (const char c : utf8) {
        if (c == '\n') text += '\r';
        text += c;
    }
    return textcodec::encode(text, encoding_);
}

void SendBox::setBytes(std::string_view bytes) {
    std::string lines;
    lines.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            lines += c;
            continue;
        }
        lines += "\r\n";
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    }
    held_ = std::move(lines);
    showHeld();
}

void SendBox::showHeld() {
    std::string text = textcodec::withVisibleMarkers(textcodec::decodeAll(*held_, encoding_));
    std::erase(text, '\r');  // the lines of the box
    showing_ = true;
    setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    showing_ = false;
}
