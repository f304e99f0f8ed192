#pragma once
// What the serial and the network pane have alike, built once for both: the byte counters and
// their status panes, what arrives shown as text or hexadecimal codes, the send box's bytes (or
// the bytes its hexadecimal text stands for), the hexadecimal send switch, the timed-send switch,
// the counter clearing and the text encoding of the pane. Each pane passes its side and the
// controls of that side.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rate_meter.h"
#include "text_codec.h"
#include "time_stamps.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QTimer;
class QWidget;
class ReceiveDisplay;
class SendBox;
class StatusPane;
class TMYCLASS;
struct THexLeftOut;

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
        SendBox* sendBox;
        StatusPane* receivedCount;
        StatusPane* sentCount;
        QComboBox* encoding;
    };

    ~DataPane() override;

    // Time stamps on what is shown from now on (off by default).
    TimeStamper& timeStamps() { return stamper_; }

    // The link check's way through the pane: bytes sent as the send button sends them (counted
    // alike), whether the pane can send now, and every arrival (signal arrived).
    virtual void sendBytes(std::string_view bytes) = 0;
    virtual bool linkReady() const = 0;

signals:
    void arrived(const QByteArray& bytes);

public:
    // The pane's own choices as designed: GBK, no time stamps, no line ending, Enter starts a line.
    void restoreDefaults();

    // The pane's text encoding: how typed text becomes bytes and how what arrives is shown. The
    // choice is remembered for the next start.
    TextEncoding encoding() const;
    void setEncoding(TextEncoding encoding);

protected:
    DataPane(Side side, const Controls& controls, TMYCLASS& lib, QWidget* window);

    // Adds n to the side's received counter; its pane shows the count within a repaint interval.
    void countReceived(std::int64_t n);
    // Adds n to the side's sent counter and shows it.
    void countSent(std::int64_t n);
    // Both counter panes show the rate of the last second beside the count while bytes flow, and
    // none once a second passed without any.
    // Both counters of the side back to 0, at once on the screen.
    void clearCounters();
    // Shows what arrived, unless the display is paused: hexadecimal codes, or text up to the first
    // zero byte in the pane's encoding (a character cut off at the end of an arrival is shown with
    // the arrival that completes it). Every arrival comes here, paused or not: a character cut by
    // the pause is shown as the bytes it has.
    void showReceived(std::string_view bytes);
    // "暂停显示" is ticked.
    bool displayPaused() const;
    // Something other than the stream's text is shown next (a header): a character the stream
    // left unfinished is shown as the bytes it has.
    void endReceivedText();
    // The bytes the send button sends: the send box's bytes, or with hexadecimal send the bytes its
    // text stands for, followed by the box's line ending (none after a loaded file's bytes). An
    // empty box says so and gives nothing; otherwise the box's text joins its history.
    std::optional<std::string_view> sendPayload();
    // The hexadecimal send switch has changed.
    void switchHexSend();
    // The timed-send switch has changed: on, the interval field is locked and timer runs at its
    // value (an interval of 0 or less is refused with a message and the switch goes off again);
    // off, the field is free again and timer stopped.
    void switchTimedSend(QTimer& timer);

    QWidget* window_;
    TMYCLASS& lib_;

private:
    std::int64_t& receivedCounter();
    std::int64_t& sentCounter();
    std::string& keptSendText();
    QString settingKey(const char* what) const;
    void restoreSendOptions();
    void showRun(std::string_view bytes);
    void addStampMenu(QMenu& menu);
    void noteLeftOut(const THexLeftOut& leftOut);
    void showRates();

    Side side_;
    Controls parts_;
    std::unique_ptr<textcodec::Decoder> decoder_;
    std::string payload_;  // the send box's bytes of the last send
    TimeStamper stamper_;
    QElapsedTimer clock_;  // arrival times for the idle gap
    QTimer heldShown_;     // shows a held character's bytes once no more arrive for a while
    RateMeter receivedRate_, sentRate_;
    QTimer rateShown_;  // runs while a rate is shown
};
