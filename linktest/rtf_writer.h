#pragma once
// A text as a Rich Text Format document in the GB2312 character set (code page 936), as the
// display's own rich-text output looks: one font, every line break (CR, LF or CR LF) a paragraph
// end, Chinese characters as their code page bytes (\'hh), anything the code page lacks as a
// Unicode escape in a group of its own, and a byte that did not decode (a marker, see
// text_codec.h) as that very byte, so the document keeps what arrived.
#include <QByteArray>
#include <QString>
#include <string_view>

QByteArray rtfDocument(std::string_view utf8Text, const QString& fontName, int pointSize);
