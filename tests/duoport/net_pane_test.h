/*
 * Declares a Qt Test case: the runner finds the private slots through the meta-object and calls
 * the tests in the order declared. They share one window fixture, which lives as long as the test
 * object, so state left in it can reach the next test.
 */
#pragma once
#include <QObject>

#include "window_fixture.h"

class NetPaneTest : public QObject {
    Q_OBJECT
    duoporttest::WindowFixture f;
private slots:
    /* Qt Test recognises this name and cleanup, and runs the pair around each test, once per row
       when the test has data. */
    void init();
    void cleanup();
    void startUpIsAnIdleServer();
    void modesSetTheRemoteFieldsAndCaptions();
    void serverServesTwoClients();
    void serverGivesUpWaitingForAClient();
    void clientTalksToAnEchoAndReturnsToIdleWhenItGoes();
    void clientModeNeedsARemoteAddress();
    void aSlowClientConnectionIsWaitedFor();
    void aRefusedConnectionReturnsToIdle();
    void udpSendsToTheFieldsAndHeadsEachSender();
    /* Runs before the slot of the same name without _data, to supply its rows, so rename both
       together. */
    void receivedBytesAreCountedAndShown_data();
    void receivedBytesAreCountedAndShown();
    void charactersCutBetweenArrivalsAreShownWhole();
    void hexSendWritesTheBytesOfTheText_data();
    void hexSendWritesTheBytesOfTheText();
    void hexSendSwitchRestoresTheText();
    void emptySendBoxIsRefusedInEveryMode();
    void timedSendRepeatsUntilTheSideCloses();
    void numbersThatAreNotNumbersShowTheErrorBox();
    void clearingCountersTouchesOnlyThisSide();
    void floodsAndChurnAreCountedExactly();
    void closingTheWindowClosesTheClients();
    void peersThatResetAreReleased_data();
    void peersThatResetAreReleased();
    void serverListensAgainRightAfterClosingWithClients();
    void aPortHeldElsewhereIsReportedAtOnce_data();
    void aPortHeldElsewhereIsReportedAtOnce();
    void badEndpointsAreRefusedAndReachNobody_data();
    void badEndpointsAreRefusedAndReachNobody();
    void aSendBoxLargerThanADatagramIsRefused();
    /* 2 GiB is 2147483648 bytes, one more than a signed 32-bit integer holds. */
    void countersGoPast2GiB();
    void theEncodingDecidesTheBytesOfTypedTextAndIsRemembered();
};
