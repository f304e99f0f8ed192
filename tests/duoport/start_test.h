#pragma once
#include <QObject>

#include "window_fixture.h"

class StartTest : public QObject {
    Q_OBJECT
    duoporttest::WindowFixture f;
private slots:
    void cleanup();
    void aSecondCopyIsRefused();
    void theProgramEndsWithExitCodeZero();
    void serialSideStartsClosed();
    void sidePanelsResplitTheMiddle();
    void theWindowGrowsAndKeepsTheSplit();
    void linksTurnRedUnderTheMouse();
    void captionsFitTheirControls();
};
