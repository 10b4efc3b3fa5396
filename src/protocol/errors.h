#pragma once

#include <QString>

#include <exception>
#include <string>

namespace tavo {

// Base of every error the client raises on purpose. Each kind carries the text a person may see.
class TavoError : public std::exception {
public:
    explicit TavoError(QString text) : _text(std::move(text)), _utf8(_text.toStdString()) {}

    const QString &text() const noexcept { return _text; }
    const char *what() const noexcept override { return _utf8.c_str(); }

private:
    QString _text;
    std::string _utf8;
};

// Bytes that are not a valid encoding of a frame.
class WireDecodeError : public TavoError {
public:
    using TavoError::TavoError;
};

} // namespace tavo
