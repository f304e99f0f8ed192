#pragma once
// duoport --link-check: the link check without a window, for scripts and production lines. The
// window's panes are made (not shown) and opened as the options say, the check runs through them,
// the report goes to standard output (and to files on request), and the exit status tells the
// verdict: 0 passed, 1 failed, 2 the options or the setup (port, connection) failed.
#include <QStringList>

inline constexpr const char* kLinkCheckOption = "--link-check";

// The options of the headless form, for --help.
extern const char* const kLinkCheckHelp;

// Runs the check with the program's arguments (a QApplication exists).
int runLinkCheck(const QStringList& arguments);
