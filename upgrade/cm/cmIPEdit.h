#pragma once
// TcmIPEdit: an IPv4 address control of four number fields. Its value IPdata is the address in the
// form the socket component uses: network byte order as it lies in memory, field 0 (the first number
// of the dotted text) in the lowest byte, so 192.168.1.199 is C701A8C0. A control that has never been
// given an address is blank.
#include <QWidget>
#include <array>
#include <cstdint>

class QLineEdit;

class TcmIPEdit : public QWidget {
    Q_OBJECT
public:
    explicit TcmIPEdit(QWidget* parent);

    // Shows value. A value equal to IPdata changes nothing, so SetIP(0) leaves a new control blank.
    void SetIP(uint32_t value);
    uint32_t IPdata() const { return FIPdata; }
    // The dotted text, field 0 first; empty when the control is blank.
    QString GetIPstr() const;
    // Whether every field is blank.
    bool Empty() const;
    QLineEdit* Field(int index) const { return FFields.at(index); }

signals:
    // The user changed a field: its index and its new value.
    void OnFieldChange(int field, int value);
    // IPdata changed by the user's typing.
    void OnChange();

private:
    void FieldEdited(int index);

    std::array<QLineEdit*, 4> FFields{};
    std::array<uint8_t, 4> FBytes{};
    uint32_t FIPdata = 0;
};
