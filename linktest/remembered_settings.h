#pragma once
// What duoport remembers of its panes from one start to the next (in kit.ini under duoport/):
// the serial port (a device picked by path too), baud rate and framing, the network mode, local
// and destination addresses and ports, the timed-send intervals and the hexadecimal switches.
// Restored once the window is built, saved when it closes; `duoport --defaults` forgets them all
// (the text encodings and send box choices too), so the window starts as designed, and
// restoreDefaults() does the same in the running window. The local address is remembered only
// when the user changed it from the computer's own, which is looked up again at each start.
#include <QString>
#include <functional>
#include <map>

class TFrmMain;

class RememberedSettings {
public:
    static void forgetAll();

    // Notes the designed values the window was built with, then restores what was remembered
    // into its controls.
    explicit RememberedSettings(TFrmMain& window);
    void save() const;
    // The designed values back in the controls (both sides must be closed), and nothing
    // remembered any more.
    void restoreDefaults();

private:
    using Values = std::map<QString, QString>;  // by setting name
    Values values() const;
    // Sets each control to value(name, what it shows now).
    void apply(const std::function<QString(const QString& name, const QString& shown)>& value);

    TFrmMain& w_;
    Values designed_;
    QString ownAddress_;  // what the start wrote into the local address field for the mode
};
