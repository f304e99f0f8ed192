#include "stand_in_window.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "cmForm.h"
#include "cmInfoDlg.h"

const char* const StandInMainWindow::kCaption = "Talvo-TCP系列模块升级助手 V1.11";

StandInMainWindow::StandInMainWindow() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setGeometry(332, 159, 624, 273);
    const QString caption = QString::fromUtf8(kCaption);
    setWindowTitle(caption);

    auto* panel = new QWidget(this);
    panel->setGeometry(4, 32, 608, 240);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, QColor(0xDF, 0xDF, 0xDF));
    panel->setPalette(palette);
    auto* group = new QGroupBox(panel);
    group->setGeometry(0, 0, 608, 240);
    new QLabel(QString::fromUtf8("电脑IP："), group);
    group->findChild<QLabel*>()->move(10, 45);
    (new QLineEdit(QStringLiteral("192.168.1.190"), group))->setGeometry(75, 42, 145, 24);
    (new QPushButton(QString::fromUtf8("搜索模块"), group))->setGeometry(236, 42, 100, 25);
    (new QPushButton(QString::fromUtf8("固件升级"), group))->setGeometry(75, 145, 145, 25);
    auto* modules = new QGroupBox(QString::fromUtf8("模块列表："), group);
    modules->setGeometry(343, 18, 263, 220);
    auto* list = new QListWidget(modules);
    list->setGeometry(8, 20, 247, 192);
    list->addItem(QStringLiteral("192.168.1.199   4e:16:12:14:00:01"));

    FSkin = cmSkinForm(this, caption, true);
}

void StandInMainWindow::closeEvent(QCloseEvent* event) {
    const int answer = cmMessageDlg(QString::fromUtf8("退出确认？"), QStringLiteral("Confirm"), 36);
    Confirmations << answer;
    if (answer == 6) {
        event->accept();
    } else {
        event->ignore();
    }
}
