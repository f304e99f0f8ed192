#include "send_box.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <memory>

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

struct EndingName {
    LineEnding ending;
    std::string_view bytes;
    std::string_view name;
    const char* caption;
};
constexpr EndingName kEndings[] = {{LineEnding::None, "", "none", "无"},
                                   {LineEnding::Cr, "\r", "cr", "CR (\\r)"},
                                   {LineEnding::Lf, "\n", "lf", "LF (\\n)"},
                                   {LineEnding::CrLf, "\r\n", "crlf", "CR+LF (\\r\\n)"}};

const EndingName& endingOf(LineEnding ending) {
    return kEndings[static_cast<int>(ending)];
}

// How a history entry is listed in the menu: its first line, shortened.
QString menuText(const std::string& entry, TextEncoding encoding) {
    QString text = QString::fromStdString(textcodec::decodeAll(entry, encoding)).simplified();
    constexpr int kShown = 40;
    if (text.size() > kShown) text = text.left(kShown) + QStringLiteral("…");
    return text.replace('&', QStringLiteral("&&"));
}

}  // namespace

std::string_view lineEndingBytes(LineEnding ending) {
    return endingOf(ending).bytes;
}

std::string_view lineEndingName(LineEnding ending) {
    return endingOf(ending).name;
}

LineEnding lineEndingNamed(std::string_view name) {
    for (const EndingName& e : kEndings)
        if (e.name == name) return e.ending;
    return LineEnding::None;
}

SendBox::SendBox(QWidget* parent) : QPlainTextEdit(parent) {
    connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int added) {
        if (showing_) return;
        held_.reset();  // edited: the text is what is sent now
        heldFile_ = false;
        history_.endWalk();
        if (added > 0) unmark(position, added);
    });
}

void SendBox::loadFile(std::string_view bytes) {
    setBytes(bytes);
    heldFile_ = true;
}

std::string_view SendBox::lineEndingToAdd() const {
    return held_ && heldFile_ ? std::string_view() : lineEndingBytes(lineEnding_);
}

void SendBox::setLineEnding(LineEnding ending) {
    if (ending == lineEnding_) return;
    lineEnding_ = ending;
    emit optionsChanged();
}

void SendBox::setSendOnEnter(bool on) {
    if (on == sendOnEnter_) return;
    sendOnEnter_ = on;
    emit optionsChanged();
}

void SendBox::rememberSend(const std::string& sent) {
    if (!(held_ && heldFile_)) history_.add(sent);
}

// Shows a history entry (or the draft) as bytes put into the box: sent as they are, with the
// line ending of a typed send.
void SendBox::recall(const std::optional<std::string>& entry) {
    if (!entry) return;
    setBytes(*entry);  // no edit: the walk goes on
    heldFile_ = false;
    moveCursor(QTextCursor::End);
}

void SendBox::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && modifiers == Qt::ControlModifier) {
        textCursor().insertBlock();
        return;
    }
    if (enter && modifiers == Qt::NoModifier && sendOnEnter_) {
        emit sendAsked();
        return;
    }
    const QTextBlock block = textCursor().block();
    if (event->key() == Qt::Key_Up && modifiers == Qt::NoModifier && block == document()->firstBlock()) {
        recall(history_.older(bytes()));
        return;
    }
    if (event->key() == Qt::Key_Down && modifiers == Qt::NoModifier && block == document()->lastBlock()) {
        recall(history_.newer());
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// The box's own menu, then the line ending, Enter and the last sends (newest first).
void SendBox::contextMenuEvent(QContextMenuEvent* event) {
    const std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    menu->addSeparator();
    QMenu* endings = menu->addMenu(QStringLiteral("行尾"));
    auto* group = new QActionGroup(endings);
    for (const EndingName& e : kEndings) {
        QAction* action = endings->addAction(QString::fromUtf8(e.caption), this,
                                             [this, ending = e.ending] { setLineEnding(ending); });
        action->setCheckable(true);
        action->setChecked(e.ending == lineEnding_);
        group->addAction(action);
    }
    QAction* enter = menu->addAction(QStringLiteral("回车发送（Ctrl+回车换行）"), this,
                                     [this](bool on) { setSendOnEnter(on); });
    enter->setCheckable(true);
    enter->setChecked(sendOnEnter_);
    QMenu* sends = menu->addMenu(QStringLiteral("发送历史"));
    const auto& entries = history_.entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        sends->addAction(menuText(*it, encoding_), this, [this, entry = *it] { recall(entry); });
    sends->setEnabled(!entries.empty());
    menu->exec(event->globalPos());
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
