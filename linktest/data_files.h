#pragma once
// The four links of a pane: "保存数据" saves what the receive display holds as a Rich Text
// Format document beside the program, "清除显示" empties the display, "装载文件" puts a file the
// user picks into the send box, "清空输入" empties the send box.
#include <QString>

class QWidget;
class SendBox;
class ReceiveDisplay;

class PaneDataFiles {
public:
    // The most a send box takes from a file: room for the text of a full send buffer (65 536
    // bytes as hexadecimal codes) and more, while loading stays well under a second.
    static constexpr qint64 kMaxLoadBytes = 256 << 10;

    PaneDataFiles(QWidget* window, ReceiveDisplay& display, SendBox& sendBox, QString fileName);

    void save();
    void clearDisplay();
    void load();
    void clearInput();

    // Where "保存数据" writes: the program's folder and the pane's file name.
    QString savePath() const;

private:
    QWidget* window_;
    ReceiveDisplay& display_;
    SendBox& sendBox_;
    QString fileName_;
};
