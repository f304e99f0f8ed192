// libFuzzer target: the document "保存数据" writes, read back, holds what the receive display
// held. The display's text comes from received bytes decoded in GBK or UTF-8; the document is
// read as a reader of Rich Text Format reads it: the code page 936 bytes (written as they are or
// as \'hh) decoded in GBK, \uN as UTF-16, \par as a line break. A GBK pane's text comes back as it
// was (every line break as one LF); a UTF-8 pane's text comes back as the same code page bytes
// (a byte that did not decode may join the character beside it, as it would in any reader) and,
// where no such byte is in it, as it was.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

#include "rtf_writer.h"
#include "text_codec.h"

namespace {

void check(bool property) {
    if (!property) __builtin_trap();
}

bool startsWith(std::string_view text, size_t pos, std::string_view prefix) {
    return text.substr(pos, prefix.size()) == prefix;
}

void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The text of a document as rtfDocument writes it: the header up to the font size, the body, and
// the closing brace.
class DocumentReader {
public:
    explicit DocumentReader(std::string_view document) : doc_(document) {}

    std::string text() {
        const size_t size = doc_.find("\\fs");
        check(startsWith(doc_, 0, "{\\rtf1\\ansi\\ansicpg936") && size != std::string_view::npos);
        pos_ = doc_.find(' ', size) + 1;
        constexpr std::string_view kEnd = "\r\n}\r\n";
        check(doc_.size() >= pos_ + kEnd.size() && doc_.substr(doc_.size() - kEnd.size()) == kEnd);
        const size_t end = doc_.size() - kEnd.size();
        while (pos_ < end) readToken();
        endCodePageRun();
        return out_;
    }

private:
    void readToken() {
        const char c = doc_[pos_];
        if (c == '\\') return readControl();
        if (c == '{') return readUnicode();
        check(c != '}' && c != '\r' && c != '\n');
        codePage_ += c;
        ++pos_;
    }

    void readControl() {
        check(pos_ + 1 < doc_.size());
        const char next = doc_[pos_ + 1];
        if (next == '\\' || next == '{' || next == '}') {
            codePage_ += next;
            pos_ += 2;
        } else if (next == '\'') {
            codePage_ += static_cast<char>(std::stoi(std::string(doc_.substr(pos_ + 2, 2)), nullptr, 16));
            pos_ += 4;
        } else if (startsWith(doc_, pos_, "\\par\r\n")) {
            endCodePageRun();
            out_ += '\n';
            pos_ += 6;
        } else if (startsWith(doc_, pos_, "\\tab ")) {
            endCodePageRun();
            out_ += '\t';
            pos_ += 5;
        } else {
            check(false);
        }
    }

    // {\uc1\uN?}: one UTF-16 unit, N signed; a high surrogate waits for its low one.
    void readUnicode() {
        constexpr std::string_view kOpen = "{\\uc1\\u";
        check(startsWith(doc_, pos_, kOpen));
        pos_ += kOpen.size();
        const size_t close = doc_.find("?}", pos_);
        check(close != std::string_view::npos);
        const auto unit = static_cast<char16_t>(std::stoi(std::string(doc_.substr(pos_, close - pos_))));
        pos_ = close + 2;
        endCodePageRun();
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            highSurrogate_ = unit;
            return;
        }
        char32_t code = unit;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            check(highSurrogate_ != 0);
            code = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00);
        }
        highSurrogate_ = 0;
        appendUtf8(out_, code);
    }

    void endCodePageRun() {
        out_ += textcodec::decodeAll(codePage_, TextEncoding::Gbk);
        codePage_.clear();
    }

    std::string_view doc_;
    size_t pos_ = 0;
    std::string codePage_;
    std::string out_;
    char16_t highSurrogate_ = 0;
};

// Every line break (CR, LF or CR LF) as one LF.
std::string withLfBreaks(std::string_view text) {
    std::string out;
    for (size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
        out += text[pos] == '\r' ? '\n' : text[pos];
    }
    return out;
}

bool hasMarker(std::string_view text) {
    for (size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] == '\xF4' && textcodec::isMarker(utf8::sequenceAt(text, pos).code)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const TextEncoding encoding = data[0] & 1 ? TextEncoding::Utf8 : TextEncoding::Gbk;
    const std::string held =
        textcodec::decodeAll(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), encoding);

    const QByteArray document = rtfDocument(held, QStringLiteral("Mono"), 9);
    const std::string back =
        DocumentReader({document.constData(), static_cast<size_t>(document.size())}).text();

    const std::string expected = withLfBreaks(held);
    if (encoding == TextEncoding::Gbk || !hasMarker(held)) check(back == expected);
    check(textcodec::encode(back, TextEncoding::Gbk) == textcodec::encode(expected, TextEncoding::Gbk));
    return 0;
}
