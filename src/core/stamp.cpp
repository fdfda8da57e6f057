/*
 * Works out a stamp's wording and the direction it reads in, by string work alone, without fonts
 * or a PDF.
 */
#include "core/stamp.h"

#include <algorithm>

namespace tovalin::core {

namespace {

QString _number(long long n, StampOptions::Digits digits)
{
    // Only 0-9 are shifted, so a minus sign stays: -12 keeps its sign before U+0661 U+0662.
    QString text = QString::number(n);
    if (digits == StampOptions::Digits::arabic_indic)
        for (QChar& c : text)
            if (c >= u'0' && c <= u'9')
                c = QChar(0x0660 + (c.unicode() - u'0'));
    return text;
}

}  // namespace

bool reads_right_to_left(const QString& text)
{
    for (const QChar c : text) {
        switch (c.direction()) {
        case QChar::DirL:
            return false;
        case QChar::DirR:
        case QChar::DirAL:
            return true;
        default:
            break;
        }
    }
    // Reached only when no strong letter decided; the digits U+06F0 to U+06F9 count too.
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QChar(0x0660) && c <= QChar(0x0669)) || (c >= QChar(0x06F0) && c <= QChar(0x06F9));
    });
}

QString stamp_text(const StampOptions& options, int index, int count)
{
    if (options.kind == StampOptions::Kind::text)
        return options.text;
    // Widened before adding, so a large `first` cannot overflow an int. With first 5 and count 3,
    // the pages get 5, 6 and 7, and the total is 7.
    const long long n = (long long)options.first + index;
    const long long total = (long long)options.first + count - 1;
    const QString& text = options.format;
    // One pass, so that a number put in is never read as a placeholder.
    QString out;
    for (qsizetype i = 0; i < text.size();) {
        // Near the end mid() gives a shorter piece, which matches neither placeholder.
        if (QStringView(text).mid(i, 3) == u"{n}") {
            out += _number(n, options.digits);
            i += 3;
        } else if (QStringView(text).mid(i, 7) == u"{total}") {
            out += _number(total, options.digits);
            i += 7;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace tovalin::core
