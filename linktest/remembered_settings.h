#pragma once
// What duoport remembers of its panes from one start to the next (in kit.ini under duoport/):
// the serial port (a device picked by path too), baud rate and framing, the network mode, local
// and destination addresses and ports, the timed-send intervals and the hexadecimal switches.
// Restored once the window is built, saved when it closes; `duoport --defaults` forgets them all
// (the text encodings too), so the window starts as designed. The local address is remembered
// only when the user changed it from the computer's own, which is looked up again at each start.
#include <QString>

class TFrmMain;

class RememberedSettings {
public:
    static void forgetAll();

    // Restores what was remembered into the window's controls.
    explicit RememberedSettings(TFrmMain& window);
    void save() const;

private:
    TFrmMain& w_;
    QString ownAddress_;  // what the start wrote into the local address field for the mode
};
