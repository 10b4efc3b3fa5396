#pragma once

// The messages the hostile-text benchmark sends: ordinary ones (a sentence of the words below,
// some formatted), one that shows every word in every style, one of 30,000 entities, one of
// 30,000 bold letters and one of a 1 MB text.

#include "chat_words.h"
#include "contracts/model.pb.h"

#include <QString>

#include <iterator>
#include <string>

namespace hostile {

inline constexpr int kEarlier = 20; // ordinary messages each chat holds before the measured ones
inline constexpr int kEntityCount = 30000;
inline constexpr int kLargeChars = 1000000;

using bench::kWords;
using bench::sentence;

inline void addEntity(tavo::v1::Message &m, const char *type, qsizetype offset, qsizetype length, const std::string &value = {})
{
    tavo::v1::Entity *e = m.add_entities();
    e->set_type(type);
    e->set_offset(quint32(offset));
    e->set_length(quint32(length));
    e->set_value(value);
}

// An ordinary message: a sentence of 3 to 24 words, every seventh three lines, every fifth
// formatted (bold, italic, code, a link).
inline tavo::v1::Message ordinary(int i)
{
    tavo::v1::Message m;
    const QString text = i % 7 == 0 ? sentence(i, 6) + QLatin1Char('\n') + sentence(i + 1, 9) + QLatin1Char('\n')
                                          + sentence(i + 2, 4)
                                    : sentence(i, 3 + (i * 13) % 22);
    m.set_text(text.toStdString());
    if (i % 5 == 0) {
        const qsizetype first = text.indexOf(QLatin1Char(' '));
        addEntity(m, "bold", 0, first > 0 ? first : 1);
        if (text.size() > 20) {
            addEntity(m, "italic", first + 1, 5);
            addEntity(m, "code", 12, 6);
            addEntity(m, "text_link", text.size() - 6, 5, "https://example.org/page");
        }
    }
    return m;
}

// Every word, plain and capitalised, in each style the measured messages use: the last of the
// earlier messages, in view when a chat opens, so that the glyphs of every style are made before
// the measured message comes (the glyph cache is the window's, not the message's).
inline tavo::v1::Message allStyles()
{
    const char *const types[] = {"bold", "italic", "code", "strikethrough", "text_link", "underline", "mention"};
    tavo::v1::Message m;
    QString text;
    for (const char *type : types) {
        for (const char *word : kWords) {
            QString w = QString::fromUtf8(word);
            for (int capital = 0; capital < 2; ++capital) {
                if (capital)
                    w[0] = w[0].toUpper();
                const qsizetype at = text.size();
                text += w;
                addEntity(m, type, at, w.size(), std::string(type) == "text_link" ? "https://example.org/" : "");
                text += QStringLiteral(". ");
            }
        }
        text += QLatin1Char('\n');
    }
    m.set_text(text.toStdString());
    return m;
}

// 30,000 words, each under an entity of its own: bold, italic, code, struck through, a link,
// underlined, a mention, in turn.
inline tavo::v1::Message manyEntities()
{
    const char *const types[] = {"bold", "italic", "code", "strikethrough", "text_link", "underline", "mention"};
    tavo::v1::Message m;
    QString text;
    text.reserve(kEntityCount * 6);
    for (int i = 0; i < kEntityCount; ++i) {
        const qsizetype at = text.size();
        text += QString::fromUtf8(kWords[i % int(std::size(kWords))]);
        const char *type = types[i % int(std::size(types))];
        addEntity(m, type, at, text.size() - at,
                  std::string(type) == "text_link" ? "https://example.org/" + std::to_string(i) : std::string());
        text += i % 12 == 11 ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    m.set_text(text.toStdString());
    return m;
}

// 30,000 letters of the words above run together, each under a bold entity of its own: one word
// that a line may break only anywhere, its first letters each a span of their own.
inline tavo::v1::Message boldLetters()
{
    QString letters;
    for (const char *word : kWords)
        letters += QString::fromUtf8(word);
    QString text;
    text.reserve(kEntityCount);
    for (int i = 0; i < kEntityCount; ++i)
        text += letters.at(i % letters.size());
    tavo::v1::Message m;
    m.set_text(text.toStdString());
    for (int i = 0; i < kEntityCount; ++i)
        addEntity(m, "bold", i, 1);
    return m;
}

// 1,000,000 characters of sentences, a line break after every fifth, with a bold opening, a
// code word and a link.
inline tavo::v1::Message largeText()
{
    tavo::v1::Message m;
    QString text;
    text.reserve(kLargeChars + 200);
    for (int i = 0; text.size() < kLargeChars; ++i)
        text += sentence(i, 4 + i % 9) + (i % 5 == 4 ? QLatin1Char('\n') : QLatin1Char(' '));
    text.truncate(kLargeChars);
    m.set_text(text.toStdString());
    addEntity(m, "bold", 0, 11);
    addEntity(m, "code", 40, 8);
    addEntity(m, "text_link", 500000, 20, "https://example.org/far");
    return m;
}

} // namespace hostile
