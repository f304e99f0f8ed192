#pragma once
// The four links of a pane: "保存数据" saves what the receive display holds as a Rich Text
// Format document beside the program (or, where the program may not write, in the user's
// folders), "清除显示" empties the display, "装载文件" puts a file the user picks into the send
// box, "清空输入" empties the send box.
#include <QCoreApplication>
#include <QString>

#include "text_codec.h"

class QWidget;
class SendBox;
class ReceiveDisplay;

// Where "保存数据" writes a pane's file.
struct SaveFolder {
    QString path;
    bool besideProgram;  // the designed place; elsewhere the message after saving names the file
};

// The program's folder when the program may write there: the user can write it and it is not
// under /usr, where installed programs live and nothing is written at run time. Otherwise the
// user's documents folder (XDG_DOCUMENTS_DIR, or as the user's folder settings say) when it
// exists and can be written, else the kit's data folder
// (~/.local/share/Talvo), made when missing.
SaveFolder receiveDataFolder(const QString& programFolder);

class PaneDataFiles {
public:
    // The most a send box takes from a file: room for the text of a full send buffer (65 536
    // bytes as hexadecimal codes) and more, while loading stays well under a second.
    static constexpr qint64 kMaxLoadBytes = 256 << 10;

    PaneDataFiles(QWidget* window, ReceiveDisplay& display, SendBox& sendBox, QString fileName,
                  QString programFolder = QCoreApplication::applicationDirPath());

    void save();
    // "另存为…": the display saved where the user chooses, as Rich Text Format (as "保存数据"
    // writes it) or as plain text in the pane's encoding (a byte that did not decode as itself).
    // An existing file is replaced only when the user agrees.
    void saveAs(TextEncoding encoding);
    void clearDisplay();
    void load();
    void clearInput();

private:
    QWidget* window_;
    ReceiveDisplay& display_;
    SendBox& sendBox_;
    QString fileName_;
    QString programFolder_;
};
