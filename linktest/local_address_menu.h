#pragma once
// The choice of this computer's address in the "电脑IP：" field: a button at the field's end
// opens a menu of the machine's IPv4 addresses and "any" (0.0.0.0, where the system chooses the
// address: for a client, the one of the adapter that leads to the server).
#include <QString>
#include <QStringList>

class QLineEdit;

namespace localaddress {

inline const QString kAny = QStringLiteral("0.0.0.0");

// "any" first, then the addresses of the interfaces that are up, in system order.
QStringList choices();

// Adds the button and its menu to the field; picking an entry puts its address into the field.
void addMenuTo(QLineEdit* field);

}  // namespace localaddress
