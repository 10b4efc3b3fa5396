#pragma once

// Ordinary chat text for the benchmarks: sentences made of a small set of everyday words, the
// same for every seed on every run.

#include <QString>

#include <iterator>

namespace bench {

inline const char *const kWords[] = {"встречаемся", "завтра", "у", "входа", "в", "десять", "часов", "возьми", "ключи",
                                     "и", "зарядку", "для", "ноутбука", "кстати", "отчёт", "готов", "посмотри",
                                     "когда", "будет", "время", "спасибо", "отлично", "договорились", "позвоню",
                                     "вечером"};

// `words` of the words above chosen by `seed`, the first capitalised, ending with a full stop.
inline QString sentence(int seed, int words)
{
    QString text;
    for (int w = 0; w < words; ++w) {
        if (w)
            text += QLatin1Char(' ');
        text += QString::fromUtf8(kWords[(seed * 7 + w * 3) % int(std::size(kWords))]);
    }
    text[0] = text[0].toUpper();
    return text + QLatin1Char('.');
}

} // namespace bench
