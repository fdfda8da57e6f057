#pragma once

#include <QString>

namespace tovalin::ui {

inline constexpr const char ACCENT[] = "#F58A1F";

// The application's style sheet: the common rules, then the light rules when
// `name` is "light" and the dark rules for anything else, one rule a line,
// with the accent colour filled in.
QString stylesheet(const QString& name);

}  // namespace tovalin::ui
