#pragma once
// A pane's send box. What the user types is sent as the bytes of the pane's text encoding; bytes
// put into the box (a loaded file, the text the hexadecimal switch kept) are sent exactly as they
// are. A byte the encoding cannot show is shown as a tinted \xHH that stays that byte through
// edits around it. Lines are sent joined by CR LF.
#include <QPlainTextEdit>
#include <optional>
#include <string>
#include <string_view>

#include "text_codec.h"

class SendBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit SendBox(QWidget* parent = nullptr);

    // Typed text becomes bytes of this encoding; bytes put in are shown decoded in it.
    void setEncoding(TextEncoding encoding);
    TextEncoding encoding() const { return encoding_; }

    // The bytes the box sends.
    std::string bytes() const;
    // Puts bytes into the box: each CR LF, CR or LF starts a new line (and is sent as CR LF); a
    // byte that does not decode is shown as \xHH. Sent unchanged until the text is edited.
    void setBytes(std::string_view bytes);

private:
    void showHeld();
    void unmark(int position, int length);

    TextEncoding encoding_ = TextEncoding::Gbk;
    std::optional<std::string> held_;  // the bytes put in, while the text shows them unedited
    bool showing_ = false;
};
