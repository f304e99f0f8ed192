#pragma once
// A program's own icon, for its windows, its message dialogs and its notification icon.
#include <QIcon>
#include <QString>

// The icon of program ("duoport", "modkeeper") in every size compiled in (kit_program_icon in
// desktop/CMakeLists.txt); an empty icon when none is.
QIcon programIcon(const QString& program);

// Makes program's icon the application's (every window and the notification icon start from it)
// and names its menu entry (<program>.desktop), so that a desktop matches the two.
void useProgramIcon(const QString& program);
