#include "ui/theme.h"

#include <QStringList>
#include <utility>

namespace tovalin::ui {

namespace {

using Rule = std::pair<const char*, const char*>;  // selector, declarations

constexpr Rule COMMON[] = {
    {"*", "font-family: 'Segoe UI', 'Tahoma', sans-serif; font-size: 10pt;"},
    {"QPushButton, QToolButton", "border-radius: 6px; padding: 6px 12px;"},
    {"QLineEdit, QPlainTextEdit, QSpinBox, QComboBox, QDateTimeEdit, QTimeEdit", "border-radius: 6px; padding: 5px 8px;"},
    {"QHeaderView::section", "padding: 6px 8px; border: none; font-weight: 600;"},
    {"QProgressBar", "border-radius: 5px; text-align: center;"},
    {"QProgressBar::chunk", "border-radius: 5px; background: accent;"},
    {"QMenu::item", "padding: 6px 22px;"},
    {"QToolBar", "spacing: 4px; padding: 4px;"},
    {"QListWidget::item", "padding: 7px 10px; border-radius: 6px; margin: 1px 4px;"},
    {"QTabBar::tab", "padding: 8px 16px;"},
    // Qt reads no four-digit colours: the same grey at the same opacity.
    {"QSlider::groove:horizontal", "height: 6px; background: rgba(136, 136, 136, 68); border-radius: 3px;"},
    {"QSlider::sub-page:horizontal", "background: accent; border-radius: 3px;"},
    {"QSlider::handle:horizontal", "background: accent; width: 16px; margin: -6px 0; border-radius: 8px;"},
    // The page strip's scroll bar: slim, without arrows (the theme colours
    // its handle).
    {"QListView#strip QScrollBar:horizontal", "height: 10px; background: transparent; border: none; margin: 0 4px 2px 4px;"},
    {"QListView#strip QScrollBar::add-line:horizontal, QListView#strip QScrollBar::sub-line:horizontal", "width: 0; border: none; background: none;"},
    // The file dialog's small tool buttons keep room for their icons (the
    // buttons' padding left a dot of each), and its push buttons for their
    // words.
    {"QFileDialog QToolButton", "padding: 3px; min-width: 26px; min-height: 26px;"},
    {"QFileDialog QPushButton", "min-width: 96px; padding: 6px 10px;"},
    // A drop-down opens as a list of all its items (up to ten): the popup
    // placed over the box cut its last item behind a scroll arrow.
    {"QComboBox", "combobox-popup: 0;"},
    {"QComboBox QAbstractItemView::item", "min-height: 24px; padding: 2px 8px;"},
    // The dialogs' standard buttons show their words alone: with the
    // buttons' padding, their icons were painted over the words in a
    // right-to-left window.
    {"QDialogButtonBox", "dialogbuttonbox-buttons-have-icons: 0;"},
};

constexpr Rule DARK[] = {
    {"QWidget", "background: #14171d; color: #e8ebf0;"},
    {"QMainWindow, QDialog", "background: #14171d;"},
    {"QToolBar", "background: #1a1e26; border: none; border-bottom: 1px solid #262b35;"},
    {"QPushButton, QToolButton", "background: #242a35; border: 1px solid #737b8c; color: #e8ebf0;"},
    {"QPushButton:hover, QToolButton:hover", "background: #2d3441; border-color: accent;"},
    {"QPushButton:default, QPushButton#primary", "background: accent; color: #1b1100; border: none; font-weight: 700;"},
    {"QPushButton:disabled, QToolButton:disabled", "color: #6b7280; background: #1b1f27;"},
    {"QLineEdit, QPlainTextEdit, QSpinBox, QComboBox, QDateTimeEdit, QTimeEdit", "background: #1d222b; border: 1px solid #737b8c; selection-background-color: accent; selection-color: #1b1100;"},
    {"QComboBox QAbstractItemView", "background: #1d222b; selection-background-color: accent; selection-color: #1b1100;"},
    {"QTableView", "background: #171b22; alternate-background-color: #1a1f27; gridline-color: #232935; border: none; selection-background-color: #3a2a14; selection-color: #ffe9cf;"},
    {"QHeaderView::section", "background: #1a1e26; color: #aeb6c4;"},
    {"QListWidget", "background: #171b22; border: none; border-right: 1px solid #262b35; outline: none;"},
    {"QListWidget::item:selected", "background: #3a2a14; color: #ffb35c;"},
    {"QListWidget::item:hover", "background: #20252e;"},
    {"QStatusBar", "background: #1a1e26; color: #aeb6c4; border-top: 1px solid #262b35;"},
    {"QProgressBar", "background: #232935; border: none; color: #fff;"},
    {"QMenu", "background: #1d222b; border: 1px solid #323948;"},
    {"QMenu::item:selected", "background: accent; color: #1b1100;"},
    {"QTabWidget::pane", "border: 1px solid #323948; border-radius: 6px;"},
    {"QTabBar::tab", "background: #1a1e26; color: #aeb6c4;"},
    {"QTabBar::tab:selected", "color: accent; border-bottom: 2px solid accent;"},
    {"QCheckBox::indicator, QRadioButton::indicator", "width: 16px; height: 16px;"},
    {"QToolTip", "background: #242a35; color: #fff; border: 1px solid accent;"},
    {"QLabel#hint", "color: #8b93a3;"},
    {"QLabel#warn", "color: #ff7b6b;"},
    // A page-range field whose text names no pages.
    {"QLineEdit[invalid=\"true\"]", "border: 2px solid #ff7b6b;"},
    {"QListView#strip", "background: #171b22; border: 1px solid #323948; border-radius: 6px;"},
    {"QListView#strip QScrollBar::handle:horizontal", "background: #3a4150; border-radius: 4px; min-width: 32px;"},
    // The header's maker and version lines, and visible check boxes and
    // spin-box arrows (the base style draws neither against these colours).
    {"QLabel#brand", "color: accent; font-weight: 700;"},
    {"QLabel#version", "color: #8b93a3;"},
    {"QCheckBox::indicator", "width: 16px; height: 16px; border: 1px solid #737b8c; border-radius: 4px; background: #1d222b;"},
    {"QCheckBox::indicator:checked", "background: accent; border: 1px solid accent; image: url(:/tovalin/check.xpm);"},
    // Focus: a 2-pixel outline in the accent on every control (the padding
    // gives back the extra pixel, so nothing moves); the Start button, filled
    // with the accent, takes the text colour instead.
    {"QPushButton:focus, QToolButton:focus", "border: 2px solid accent; padding: 5px 11px;"},
    {"QPushButton#primary:focus, QPushButton:default:focus", "border: 2px solid #e8ebf0; padding: 4px 10px;"},
    {"QLineEdit:focus, QSpinBox:focus, QComboBox:focus", "border: 2px solid accent; padding: 4px 7px;"},
    {"QCheckBox::indicator:focus", "border: 2px solid accent;"},
    {"QTabBar::tab:focus", "border: 2px solid accent;"},
    {"QListView:focus, QListWidget:focus", "border: 2px solid accent;"},
    {"QComboBox::drop-down", "border: none; background: transparent; width: 22px;"},
    {"QComboBox::down-arrow", "image: url(:/tovalin/down-dark.xpm); width: 9px; height: 5px;"},
    {"QSpinBox::up-arrow", "image: url(:/tovalin/up-dark.xpm); width: 9px; height: 5px;"},
    {"QSpinBox::down-arrow", "image: url(:/tovalin/down-dark.xpm); width: 9px; height: 5px;"},
};

constexpr Rule LIGHT[] = {
    {"QWidget", "background: #f6f7f9; color: #1c2230;"},
    {"QMainWindow, QDialog", "background: #f6f7f9;"},
    {"QToolBar", "background: #ffffff; border: none; border-bottom: 1px solid #e0e4ea;"},
    {"QPushButton, QToolButton", "background: #ffffff; border: 1px solid #7f8898; color: #1c2230;"},
    {"QPushButton:hover, QToolButton:hover", "background: #fff4e6; border-color: accent;"},
    {"QPushButton:default, QPushButton#primary", "background: accent; color: #1b1100; border: none; font-weight: 700;"},
    {"QPushButton:disabled, QToolButton:disabled", "color: #7a8394; background: #eef0f4;"},
    {"QLineEdit, QPlainTextEdit, QSpinBox, QComboBox, QDateTimeEdit, QTimeEdit", "background: #ffffff; border: 1px solid #7f8898; selection-background-color: accent; selection-color: #1b1100;"},
    {"QComboBox QAbstractItemView", "background: #ffffff; selection-background-color: accent; selection-color: #1b1100;"},
    {"QTableView", "background: #ffffff; alternate-background-color: #f6f8fb; gridline-color: #e6e9ef; border: none; selection-background-color: #ffe7c9; selection-color: #3a2400;"},
    {"QHeaderView::section", "background: #eef1f5; color: #4a5365;"},
    {"QListWidget", "background: #ffffff; border: none; border-right: 1px solid #e0e4ea; outline: none;"},
    {"QListWidget::item:selected", "background: #ffe7c9; color: #8f4700;"},
    {"QListWidget::item:hover", "background: #f1f3f7;"},
    {"QStatusBar", "background: #ffffff; color: #4a5365; border-top: 1px solid #e0e4ea;"},
    {"QProgressBar", "background: #e6e9ef; border: none; color: #1c2230;"},
    {"QMenu", "background: #ffffff; border: 1px solid #cfd5df;"},
    {"QMenu::item:selected", "background: accent; color: #1b1100;"},
    {"QTabWidget::pane", "border: 1px solid #cfd5df; border-radius: 6px;"},
    {"QTabBar::tab", "background: #eef1f5; color: #4a5365;"},
    // The accent is too light for text on these backgrounds: the selected
    // tab's text is a darker orange; its underline stays the accent.
    {"QTabBar::tab:selected", "color: #a34f00; border-bottom: 2px solid accent;"},
    {"QLabel#hint", "color: #5f6778;"},
    {"QLabel#warn", "color: #c0392b;"},
    {"QLineEdit[invalid=\"true\"]", "border: 2px solid #c0392b;"},
    {"QListView#strip", "background: #eef1f5; border: 1px solid #cfd5df; border-radius: 6px;"},
    {"QListView#strip QScrollBar::handle:horizontal", "background: #b9c0cc; border-radius: 4px; min-width: 32px;"},
    {"QLabel#brand", "color: #a34f00; font-weight: 700;"},
    {"QLabel#version", "color: #5f6778;"},
    {"QCheckBox::indicator", "width: 16px; height: 16px; border: 1px solid #7f8898; border-radius: 4px; background: #ffffff;"},
    {"QCheckBox::indicator:checked", "background: accent; border: 1px solid #a34f00; image: url(:/tovalin/check.xpm);"},
    // Focus: as in the dark theme, in the darker orange that holds 3:1 on
    // white (the accent does not).
    {"QPushButton:focus, QToolButton:focus", "border: 2px solid #a34f00; padding: 5px 11px;"},
    {"QPushButton#primary:focus, QPushButton:default:focus", "border: 2px solid #1c2230; padding: 4px 10px;"},
    {"QLineEdit:focus, QSpinBox:focus, QComboBox:focus", "border: 2px solid #a34f00; padding: 4px 7px;"},
    {"QCheckBox::indicator:focus", "border: 2px solid #a34f00;"},
    {"QTabBar::tab:focus", "border: 2px solid #a34f00;"},
    {"QListView:focus, QListWidget:focus", "border: 2px solid #a34f00;"},
    // The drop-down's arrow area takes the field's own face, not a dark
    // square over its rounded border.
    {"QComboBox::drop-down", "border: none; background: transparent; width: 22px;"},
    {"QComboBox::down-arrow", "image: url(:/tovalin/down-light.xpm); width: 9px; height: 5px;"},
    {"QSpinBox::up-arrow", "image: url(:/tovalin/up-light.xpm); width: 9px; height: 5px;"},
    {"QSpinBox::down-arrow", "image: url(:/tovalin/down-light.xpm); width: 9px; height: 5px;"},
    // The accent handle needs an outline to stand out on the light groove.
    {"QSlider::handle:horizontal", "border: 1px solid #a34f00;"},
};

// The spin boxes' buttons, drawn by the style sheet so that their arrows show.
constexpr Rule SPIN[] = {
    {"QSpinBox::up-button, QSpinBox::down-button", "subcontrol-origin: border; width: 20px; border: none; background: transparent;"},
    {"QSpinBox::up-button", "subcontrol-position: top right;"},
    {"QSpinBox::down-button", "subcontrol-position: bottom right;"},
};

// Under right-to-left direction the slider's minimum is on the right, while
// the style sheet's sub-page is always the part left of the handle: the
// filled part is then the add-page.
constexpr Rule RIGHT_TO_LEFT[] = {
    {"QSlider::sub-page:horizontal", "background: transparent;"},
    {"QSlider::add-page:horizontal", "background: accent; border-radius: 3px;"},
};

template <std::size_t N>
void append(QStringList& lines, const Rule (&rules)[N])
{
    for (const auto& [selector, declarations] : rules)
        lines << QString::fromUtf8(selector) + QStringLiteral(" { ") + QString::fromUtf8(declarations) + QStringLiteral(" }");
}

}  // namespace

QString stylesheet(const QString& name, Qt::LayoutDirection direction)
{
    QStringList lines;
    append(lines, COMMON);
    if (name == QLatin1StringView("light"))
        append(lines, LIGHT);
    else
        append(lines, DARK);
    append(lines, SPIN);
    if (direction == Qt::RightToLeft)
        append(lines, RIGHT_TO_LEFT);
    return lines.join(u'\n').replace(QStringLiteral("accent"), QString::fromLatin1(ACCENT));
}

}  // namespace tovalin::ui

namespace tovalin::ui {

QColor link_colour(const QString& name)
{
    return QColor(name == QLatin1StringView("light") ? "#a34f00" : "#ffb35c");
}

QColor brand_colour(const QString& name)
{
    return QColor(name == QLatin1StringView("light") ? "#a34f00" : ACCENT);
}

QColor placeholder_colour(const QString& name)
{
    return QColor(name == QLatin1StringView("light") ? "#6b7385" : "#8b93a3");
}

QPalette palette(const QString& name, QPalette base)
{
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        base.setColor(group, QPalette::Link, link_colour(name));
        base.setColor(group, QPalette::LinkVisited, link_colour(name));
        base.setColor(group, QPalette::PlaceholderText, placeholder_colour(name));
    }
    return base;
}

}  // namespace tovalin::ui
