#pragma once
// Reading the window's fields: decimal integers, as the handlers require them.
#include <QString>
#include <string>

// The decimal integer in text; anything else throws std::runtime_error with the text
// "'<text>' is not a valid integer value", which the standard error box shows.
int StrToInt(const QString& text);
