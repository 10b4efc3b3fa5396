#pragma once

// The chat background's C++ types that QML uses, named to the app's module: the painter, the
// source of a chat's background and the editor's C++ side (its view is ChatBackgroundEditor.qml).

#include "theme/background_editor.h"
#include "theme/background_painter.h"

#include <QtQml/qqml.h>

namespace tavo {

struct ChatBackgroundPainterForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ChatBackgroundPainter)
    QML_NAMED_ELEMENT(ChatBackgroundPainter)
};

struct ChatBackgroundSourceForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ChatBackgroundSource)
    QML_NAMED_ELEMENT(ChatBackgroundSource)
};

struct ChatBackgroundEditorModelForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ChatBackgroundEditor)
    QML_NAMED_ELEMENT(ChatBackgroundEditorModel)
};

} // namespace tavo
