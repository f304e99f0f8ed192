#pragma once
// A pane's send box. What the user types is sent as the bytes of the pane's text encoding; bytes
// put into the box (a loaded file, the text the hexadecimal switch kept) are sent exactly as they
// are. A byte the encoding cannot show is shown as a tinted \xHH that stays that byte through
// edits around it. Lines are sent joined by CR LF.
//
// Its context menu chooses the line ending added to typed sends and whether Enter sends (Ctrl+Enter
// then starts a new line), and lists the last sends; Up on the first line and Down on the last
// walk through them.
#include <QPlainTextEdit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "send_history.h"
#include "text_codec.h"

enum class LineEnding : std::uint8_t { None, Cr, Lf, CrLf };
std::string_view lineEndingBytes(LineEnding ending);
// The names it is remembered by ("none", "cr", "lf", "crlf"); an unknown name is None.
std::string_view lineEndingName(LineEnding ending);
LineEnding lineEndingNamed(std::string_view name);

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
    // As setBytes, for a loaded file's bytes: no line ending is added to them until edited.
    void loadFile(std::string_view bytes);
    // The line ending the send adds: none for a loaded file's bytes as they were loaded.
    std::string_view lineEndingToAdd() const;

    void setLineEnding(LineEnding ending);
    LineEnding lineEnding() const { return lineEnding_; }
    void setSendOnEnter(bool on);
    bool sendOnEnter() const { return sendOnEnter_; }

    // The box's bytes just sent join the history of sends (a loaded file's do not).
    void rememberSend(const std::string& sent);
    const SendHistory& history() const { return history_; }

signals:
    // Enter was pressed while Enter sends.
    void sendAsked();
    // The line ending or the Enter choice changed.
    void optionsChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void showHeld();
    void unmark(int position, int length);
    void recall(const std::optional<std::string>& entry);

    TextEncoding encoding_ = TextEncoding::Gbk;
    std::optional<std::string> held_;  // the bytes put in, while the text shows them unedited
    bool heldFile_ = false;            // held_ is a loaded file's
    bool showing_ = false;
    LineEnding lineEnding_ = LineEnding::None;
    bool sendOnEnter_ = false;
    SendHistory history_;
};
