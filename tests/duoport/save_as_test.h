/*
 * Declares the saving cases, with one window fixture that cleanup stops.
 */
#pragma once
#include <QObject>

#include "window_fixture.h"

class SaveAsTest : public QObject {
    Q_OBJECT
    duoporttest::WindowFixture f;
private slots:
    void cleanup();
    void savedWhereChosenInTheChosenForm();
    void lineStampsInTheDisplayAndTheFile();
};
