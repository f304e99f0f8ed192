/*
 * Declares the receive display cases, which Qt Test runs in this order.
 */
#pragma once
#include <QObject>

class ReceiveDisplayTest : public QObject {
    Q_OBJECT
private slots:
    void keepsTheMostRecentTextWithinItsBound();
    void followsTheEndUnlessScrolledUp();
    void resizingKeepsTheTopRow();
    void selectionCopiesTheText();
};
