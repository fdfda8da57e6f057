#pragma once

#include <QString>
#include <QVariant>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace tovalin {

// Placeholder values for tr: {{"n", 12}, {"d", name}}.
using Placeholders = std::initializer_list<std::pair<const char*, QVariant>>;

// Selects the interface language: "ar", "en" or "fr"; any other code gives
// Arabic. User-interface thread only.
void set_lang(std::string_view code);

// The text of `key` in the current language, or `key` itself when the table
// has no such row. With values, each {name} whose name was passed is
// replaced by its value (integers in plain decimal); names the text does not
// use are ignored. Without values the text comes back unchanged, braces and all.
QString tr(std::string_view key, Placeholders values = {});

// The text of `key` for the count `n`, in the plural form the current
// language uses for that number, with its placeholders filled as tr fills
// them. A row with forms holds them separated by "|": for Arabic six (zero,
// one, two, few, many, other), for English and French two (one, other). A
// row without "|" is the same for every number.
QString trn(std::string_view key, long long n, Placeholders values = {});

// The plural form of `n` in the language `code`, as an index into that
// language's forms (see trn).
int plural_form(std::string_view code, long long n);

// The text of `key` in the language `code` ("ar", "en" or "fr"), whatever
// the current language is, unfilled.
QString tr_in(std::string_view code, std::string_view key);

// Whether the string table has a row for `key`.
bool has_key(std::string_view key);


}  // namespace tovalin
