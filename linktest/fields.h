#pragma once
// Reading the window's fields: decimal integers, as the handlers require them, and the send
// boxes as the bytes they send.
#include <QString>
#include <string>
#include <string_view>

class QPlainTextEdit;

// The decimal integer in text; anything else throws std::runtime_error with the text
// "'<text>' is not a valid integer value", which the standard error box shows.
int StrToInt(const QString& text);

// The whole text of a send box as bytes: UTF-8, lines joined by CR LF.
std::string sendBoxBytes(const QPlainTextEdit& box);
// Puts bytes into a send box; each CR LF, CR or LF starts a new line.
void setSendBoxBytes(QPlainTextEdit& box, std::string_view bytes);
// The hexadecimal send switch of a pane: switched on, kept = the box's text, and the box shows the
// hexadecimal codes of its bytes (unless it is empty); switched off, the box gets kept back.
void switchHexSend(QPlainTextEdit& box, std::string& kept, bool on);
