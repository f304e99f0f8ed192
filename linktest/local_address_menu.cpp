/*
 * Gives an address field a drop-down menu built from the interfaces present at that moment.
 * choices() makes the list and addMenuTo() wires it to the field. Menu and action belong to the
 * field and need no separate cleanup.
 */
#include "local_address_menu.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>

#include "Umylib.h"
#include "interfaces.h"

namespace localaddress {

QStringList choices() {
    QStringList list{kAny};
    for (const kit::Ipv4Interface& i : kit::ipv4Interfaces()) {
        const QString address = QString::fromStdString(TMYCLASS::IPToStr(i.address));
        // Skips adapters that are down and addresses already listed, so each address appears once
        // and kAny stays first.
        if (i.up && !list.contains(address)) list.append(address);
    }
    return list;
}

// The menu is filled each time it opens, so that adapters that came or went since are as they are.
void addMenuTo(QLineEdit* field) {
    QAction* open =
        field->addAction(field->style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
    open->setToolTip(QStringLiteral("选择本机地址"));
    auto* menu = new QMenu(field);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        menu->clear();
        for (const QString& address : choices()) {
            const QString text = address == kAny ? QStringLiteral("any（任意地址，由系统选择）") : address;
            // The address travels as the action's data, because the text of the "any" entry is a
            // description that must not end up in the field.
            menu->addAction(text)->setData(address);
        }
    });
    QObject::connect(menu, &QMenu::triggered, field,
                     [field](QAction* picked) { field->setText(picked->data().toString()); });
    QObject::connect(open, &QAction::triggered, menu,
                     [field, menu] { menu->popup(field->mapToGlobal(QPoint(0, field->height()))); });
}

}  // namespace localaddress
