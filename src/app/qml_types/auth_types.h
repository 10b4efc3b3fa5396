/*
 * Registers three sign-in controllers with QML through structs without data: QML_FOREIGN points at
 * the C++ class and QML_NAMED_ELEMENT sets the name QML uses, so the class itself need not carry
 * these macros.
 */
#pragma once

// The sign-in family's controllers, named to the app's module.

#include "screens/auth/login_screen.h"
#include "screens/auth/qr_login_screen.h"
#include "screens/auth/register_screen.h"

#include <QtQml/qqml.h>

namespace tavo {

struct LoginScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::LoginScreenController)
    QML_NAMED_ELEMENT(LoginScreenController)
};

struct RegisterScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::RegisterScreenController)
    QML_NAMED_ELEMENT(RegisterScreenController)
};

struct QrLoginScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::QrLoginScreenController)
    QML_NAMED_ELEMENT(QrLoginScreenController)
};

} // namespace tavo
