// Every UI text is written in Chinese; in the English display it is replaced
// when shown: an exact table first, then ordered patterns that carry numbers
// and names over, else the text as it is.
#pragma once

#include <utility>

#include <QList>
#include <QString>

class AppStrings {
public:
    AppStrings() = delete;

    // The text to show for text. Never fails; Chinese display, the empty text
    // and a text neither table nor patterns know come back unchanged.
    static QString translate(const QString& text);

    // Whether texts show in English: the preference, or for System the last
    // resolved locale (Chinese before any resolution).
    static bool useEnglish();

    // The exact table in its order, and how many distinct keys it has.
    static const QList<std::pair<QString, QString>>& englishPairs();
    static int englishTableSize();
};
