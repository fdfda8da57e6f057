#pragma once

#include "ui/page_jobs.h"

class QCheckBox;
class QFormLayout;
class QLineEdit;

namespace tovalin::ui {

class OutRow;
class PageStrip;
class PdfPicker;

// The base of the tabs that work on one PDF: the picker on top, a form the
// subclass fills, and a password field that refreshes the picker.
class SingleTab : public Tab
{
    Q_OBJECT

public:
    // `tool` names the tab's own output folder choice (see OutRow).
    SingleTab(MainWindow* win, const std::string& tool);
    // The chosen PDF, or "" after warning that none is chosen.
    QString need_pdf();
    QString on_result(const std::any& result) override;
    void carry_from(Tab* old) override;

    PdfPicker* picker;
    // The chosen PDF's pages, tied to the page-range field; none in tabs
    // without one.
    PageStrip* strip = nullptr;
    QFormLayout* form;
    QLineEdit* pw;
    // Protects the output with the typed password.
    QCheckBox* keep_pw;
    // Whether the last job wrote a protected source's output without
    // protection, which the summary says.
    bool unprotected = false;
    OutRow* out;

protected:
    // Adds the strip of page thumbnails for the page-range field `spec`
    // (see PageStrip for `groups`).
    void add_strip(QLineEdit* spec, bool groups);
    // Picker, the strip, form, a stretch, the output row and the bottom area.
    void place();
};

}  // namespace tovalin::ui
