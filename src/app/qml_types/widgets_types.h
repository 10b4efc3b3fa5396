#pragma once

// The shared widgets' C++ types that QML uses, named to the app's module: one small gadget per
// type, QML_FOREIGN of the type and QML_NAMED_ELEMENT of its QML name.

#include "widgets/custom_emoji_text.h"
#include "widgets/ref_image.h"

#include <QtQml/qqml.h>

namespace tavo {

struct CustomEmojiLayoutForeign {
    Q_GADGET
    QML_FOREIGN(tavo::CustomEmojiLayout)
    QML_NAMED_ELEMENT(CustomEmojiLayout)
};

struct EmojiThumbFileForeign {
    Q_GADGET
    QML_FOREIGN(tavo::EmojiThumbFile)
    QML_NAMED_ELEMENT(EmojiThumbFile)
};

struct RefImageFileForeign {
    Q_GADGET
    QML_FOREIGN(tavo::RefImageFile)
    QML_NAMED_ELEMENT(RefImageFile)
};

} // namespace tavo
