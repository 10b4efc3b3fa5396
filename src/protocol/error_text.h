#pragma once

// The text a thrown error carries, for the places that show or log it as it is.

#include "protocol/errors.h"

#include <QString>

#include <exception>
#include <optional>

namespace tavo {

// A TavoError's text, another exception's what(); nothing for no error or a thrown
// non-exception, where each caller has its own fallback.
inline std::optional<QString> errorTextOf(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const TavoError &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace tavo
