#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace tovalin::ui {

inline constexpr const char ACCENT[] = "#F58A1F";

// The application's style sheet: the common rules, then the light rules when
// `name` is "light" and the dark rules for anything else, then the spin-box
// rules and, for right-to-left `direction`, the slider's filled side; one
// rule a line, with the accent colour filled in.
QString stylesheet(const QString& name, Qt::LayoutDirection direction = Qt::LeftToRight);

// Colours a style sheet cannot set: links in rich text and the placeholder
// text of empty fields, per theme ("light", anything else is dark).
QColor link_colour(const QString& name);
// The maker's name in the header and the About dialog (QLabel#brand).
QColor brand_colour(const QString& name);
QColor placeholder_colour(const QString& name);
// `base` with those colours set.
QPalette palette(const QString& name, QPalette base);

}  // namespace tovalin::ui
