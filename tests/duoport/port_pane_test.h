/*
 * Declares the Qt Test cases for the serial pane, which share one window fixture and a temporary
 * directory. Qt Test runs init before and cleanup after each case and each data row. A slot ending
 * in _data supplies the rows for the slot of the same name.
 */
#pragma once
#include <QObject>
#include <QTemporaryDir>

#include "window_fixture.h"

class PortPaneTest : public QObject {
    Q_OBJECT
    duoporttest::WindowFixture f;
    std::unique_ptr<QTemporaryDir> dir;
private slots:
    void init();
    void cleanup();
    void opensAt115200AndExchangesText();
    void receivedBytesAreCountedAndShown_data();
    void receivedBytesAreCountedAndShown();
    void hexSendWritesTheBytesOfTheText_data();
    void hexSendWritesTheBytesOfTheText();
    void hexSendSwitchRestoresTheText();
    void sendNeedsAnOpenPortAndText();
    void timedSendRepeatsUntilThePortCloses();
    void timedSendGivesUpWhenTheLineIsHeld();
    void openingFailsWithTheDesignedMessage_data();
    void openingFailsWithTheDesignedMessage();
    void aVanishingPortClosesThePane_data();
    void aVanishingPortClosesThePane();
    void ctsAndRtsReachThePort();
    void clearingCountersTouchesOnlyThisSide();
    void bytesGoBothWaysThroughAVirtualModule();
};
