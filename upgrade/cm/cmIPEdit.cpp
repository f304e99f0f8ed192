#include "cmIPEdit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStringList>
#include <algorithm>

TcmIPEdit::TcmIPEdit(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::TabFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    auto* validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) layout->addWidget(new QLabel(QStringLiteral("."), this));
        auto* field = new QLineEdit(this);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(3);
        field->setValidator(validator);
        connect(field, &QLineEdit::textEdited, this, [this, i] { FieldEdited(i); });
        layout->addWidget(field);
        FFields[i] = field;
    }
    setFocusProxy(FFields[0]);
    resize(152, 25);
}

void TcmIPEdit::SetIP(uint32_t value) {
    if (value == FIPdata) return;
    for (int i = 0; i < 4; ++i) {
        FBytes[i] = static_cast<uint8_t>(value >> (8 * i));
        FFields[i]->setText(QString::number(FBytes[i]));
    }
    FIPdata = value;
}

QString TcmIPEdit::GetIPstr() const {
    if (Empty()) return {};
    QStringList parts;
    for (uint8_t b : FBytes) parts << QString::number(b);
    return parts.join('.');
}

bool TcmIPEdit::Empty() const {
    return std::all_of(FFields.begin(), FFields.end(),
                       [](const QLineEdit* f) { return f->text().isEmpty(); });
}

// A field holds 0 to 255: a larger number is cut to 255, as the user types it. A blank field counts 0.
void TcmIPEdit::FieldEdited(int index) {
    QLineEdit* field = FFields[index];
    int value = field->text().toInt();
    if (value > 255) {
        value = 255;
        field->setText(QStringLiteral("255"));
    }
    FBytes[index] = static_cast<uint8_t>(value);
    FIPdata = 0;
    for (int i = 0; i < 4; ++i) FIPdata |= static_cast<uint32_t>(FBytes[i]) << (8 * i);
    emit OnFieldChange(index, value);
    emit OnChange();
}
