#pragma once
// The window tests other than the network pane's: start-up, layout, data files, the display.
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

class DataFilesTest : public QObject {
    Q_OBJECT
    duoporttest::WindowFixture f;
private slots:
    void init();
    void cleanup();
    void savedDataIsARichTextDocument();
    void aFailedSaveSaysSo();
    void saveGoesWhereTheUserMayWrite_data();
    void saveGoesWhereTheUserMayWrite();
    void loadingPutsTheFileIntoTheSendBox_data();
    void loadingPutsTheFileIntoTheSendBox();
    void loadedFilesAreSentAsTheirBytes_data();
    void loadedFilesAreSentAsTheirBytes();
    void clearLinksEmptyTheirBoxes();
};

class ReceiveDisplayTest : public QObject {
    Q_OBJECT
private slots:
    void keepsTheMostRecentTextWithinItsBound();
    void followsTheEndUnlessScrolledUp();
    void resizingKeepsTheTopRow();
    void selectionCopiesTheText();
};

class RememberedSettingsTest : public QObject {
    Q_OBJECT
    duoporttest::WindowFixture f;
private slots:
    void cleanup();
    void keptAcrossStartsUntilDefaults();
};

class SaveAsTest : public QObject {
    Q_OBJECT
    duoporttest::WindowFixture f;
private slots:
    void cleanup();
    void savedWhereChosenInTheChosenForm();
    void lineStampsInTheDisplayAndTheFile();
};

class PauseDisplayTest : public QObject {
    Q_OBJECT
    duoporttest::WindowFixture f;
private slots:
    void init();
    void cleanup();
    void aCharacterCutByThePauseEndsAsItsBytes_data();
    void aCharacterCutByThePauseEndsAsItsBytes();
};
