#pragma once
#include <QObject>

#include "window_fixture.h"

class PauseDisplayTest : public QObject {
    Q_OBJECT
    duoporttest::WindowFixture f;
private slots:
    void init();
    void cleanup();
    void aCharacterCutByThePauseEndsAsItsBytes_data();
    void aCharacterCutByThePauseEndsAsItsBytes();
};
