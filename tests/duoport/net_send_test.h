#pragma once
#include <QObject>

#include "window_fixture.h"

// The network pane's send side: what is counted and where it goes with slow peers, clients that
// come and go, and connection attempts that never complete.
class NetSendTest : public QObject {
    Q_OBJECT
    duoporttest::WindowFixture f;
private slots:
    void init();
    void cleanup();
    void aSlowPeerGetsWhatWasCounted();
    void aPeerThatStopsReadingStopsTimedSending();
    void aPendingConnectionEnds_data();
    void aPendingConnectionEnds();
    void timedSendingStaysWithTheChosenClient_data();
    void timedSendingStaysWithTheChosenClient();
    void fiveHundredClientsAreAllListed();
    void theLocalAddressIsChosenFromTheComputersAddresses_data();
    void theLocalAddressIsChosenFromTheComputersAddresses();
    void intervalsOfZeroOrLessAreRefused_data();
    void intervalsOfZeroOrLessAreRefused();
    void aDestinationNameIsLookedUpOffTheWindowsThread_data();
    void aDestinationNameIsLookedUpOffTheWindowsThread();
    void aLeadByteThatEndsTheStreamIsShownOrForgotten_data();
    void aLeadByteThatEndsTheStreamIsShownOrForgotten();
};
