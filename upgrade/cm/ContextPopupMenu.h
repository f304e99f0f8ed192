#pragma once
// TContextPopupMenu: the main window's context menu. It is attached to no control and never shown.
#include <QMenu>

class TContextPopupMenu : public QMenu {
    Q_OBJECT
public:
    using QMenu::QMenu;
};
