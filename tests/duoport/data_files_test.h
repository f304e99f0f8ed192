/*
 * Saving, loading and clearing checks on one shared window fixture; Qt Test calls init and cleanup
 * around every test run, and repeats a test for each row its _data slot supplies.
 */
#pragma once
#include <QObject>

#include "window_fixture.h"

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
