#pragma once
// What the serial and the network pane have alike, built once for both: the byte counters and
// their status panes, what arrives shown as text or hexadecimal codes, the send box's bytes (or
// the bytes its hexadecimal text stands for), the hexadecimal send switch, the timed-send
// switch and the counter clearing. Each pane passes its side and the controls of that side.
#include <QObject>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QTimer;
class QWidget;
class ReceiveDisplay;
class StatusPane;
class TMYCLASS;

enum class Side : std::uint8_t { Serial, Network };

class DataPane : public QObject {
    Q_OBJECT
public:
    // The controls both sides have, under their roles.
    struct Controls {
        QCheckBox* stopDisplay;
        QCheckBox* hexDisplay;
        QCheckBox* hexSend;
        QCheckBox* timedSend;
        QLineEdit* interval;
        ReceiveDisplay* display;
        QPlainTextEdit* sendBox;
        StatusPane* receivedCount;
        StatusPane* sentCount;
    };

protected:
    DataPane(Side side, const Controls& controls, TMYCLASS& lib, QWidget* window);

    // Adds n to the side's received counter; its pane shows the count within a repaint interval.
    void countReceived(std::int64_t n);
    // Adds n to the side's sent counter and shows it.
    void countSent(std::int64_t n);
    // Both counters of the side back to 0, at once on the screen.
    void clearCounters();
    // Shows what arrived, unless the display is paused: hexadecimal codes, or text up to the first
    // zero byte.
    void showReceived(std::string_view bytes);
    // The bytes the send button sends: the send box's bytes, or with hexadecimal send the bytes its
    // text stands for (in the side's send buffer). An empty box says so and gives nothing.
    std::optional<std::string_view> sendPayload();
    // The hexadecimal send switch has changed.
    void switchHexSend();
    // The timed-send switch has changed: on, the interval field is locked and timer runs at its
    // value (0 or less never fires); off, the field is free again and timer stopped.
    void switchTimedSend(QTimer& timer);

    QWidget* window_;
    TMYCLASS& lib_;

private:
    std::int32_t& receivedCounter();
    std::int32_t& sentCounter();
    std::string& keptSendText();

    Side side_;
    Controls parts_;
    std::string payload_;  // the send box's bytes of the last send
};
