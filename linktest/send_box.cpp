#include "send_box.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Marks the characters "\xHH" that stand for a byte the encoding cannot show. Only the box itself
// writes them; whatever the user types or pastes is text, also when it reads \xHH.
constexpr int kByteMarker = QTextFormat::UserProperty + 1;

QTextCharFormat markerFormat() {
    QTextCharFormat f;
    f.setProperty(kByteMarker, true);
    f.setBackground(QColor(0xFF, 0xE4, 0xC4));  // the tint of undecodable bytes in the displays
    f.setForeground(QColor(0x99, 0x33, 0x00));
    return f;
}

int hexDigit(QChar c) {
    const int value = QStringLiteral("0123456789ABCDEF").indexOf(c.toUpper());
    return c.unicode() < 128 ? value : -1;
}

// The bytes the "\xHH" groups of a marked run stand for, as markers in the UTF-8 text; what is
// left of a group the user cut into is text.
void appendMarked(const QString& run, std::string& utf8) {
    for (qsizetype i = 0; i < run.size();) {
        const int high =
            i + 3 < run.size() && run[i] == u'\\' && run[i + 1] == u'x' ? hexDigit(run[i + 2]) : -1;
        const int low = high >= 0 ? hexDigit(run[i + 3]) : -1;
        if (low >= 0) {
            utf8 += textcodec::marker(static_cast<unsigned char>(high << 4 | low));
            i += 4;
        } else {
            utf8 += QString(run[i]).toStdString();
            ++i;
        }
    }
}

}  // namespace

SendBox::SendBox(QWidget* parent) : QPlainTextEdit(parent) {
    connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int added) {
        if (showing_) return;
        held_.reset();  // edited: the text is what is sent now
        if (added > 0) unmark(position, added);
    });
}

void SendBox::setEncoding(TextEncoding encoding) {
    encoding_ = encoding;
    if (held_) showHeld();
}

std::string SendBox::bytes() const {
    if (held_) return *held_;
    std::string text;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin()) text += "\r\n";
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QString run = fragment.text();
            if (fragment.charFormat().boolProperty(kByteMarker)) {
                appendMarked(run, text);
            } else {
                run.replace(QChar::Nbsp, u' ');
                text += run.toStdString();
            }
        }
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

// The held bytes as lines of text in the encoding; each byte it cannot show as a marked \xHH,
// which stays that byte through edits around it.
void SendBox::showHeld() {
    const QString text = QString::fromStdString(textcodec::decodeAll(*held_, encoding_));
    showing_ = true;
    document()->setUndoRedoEnabled(false);
    clear();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    QString plain, marked;
    auto flush = [&](QString& run, const QTextCharFormat& format) {
        if (run.isEmpty()) return;
        cursor.insertText(run, format);
        run.clear();
    };
    for (const char32_t code : text.toUcs4()) {
        if (textcodec::isMarker(code)) {
            flush(plain, QTextCharFormat());
            marked +=
                QStringLiteral("\\x") +
                QStringLiteral("%1").arg(textcodec::markedByte(code), 2, 16, QLatin1Char('0')).toUpper();
        } else if (code != U'\r') {
            flush(marked, markerFormat());
            plain += QString::fromUcs4(&code, 1);
        }
    }
    flush(plain, QTextCharFormat());
    flush(marked, markerFormat());
    cursor.endEditBlock();
    document()->setUndoRedoEnabled(true);
    moveCursor(QTextCursor::Start);
    showing_ = false;
}

// What the user typed or pasted is text, even where it took on a marker's format.
void SendBox::unmark(int position, int length) {
    const int end = std::min(position + length, document()->characterCount() - 1);
    if (end <= position) return;
    QTextCursor cursor(document());
    cursor.setPosition(position);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    showing_ = true;
    cursor.setCharFormat(QTextCharFormat());
    showing_ = false;
}
