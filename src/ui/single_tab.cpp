/*
 * Builds what tabs for a single PDF share: the picker, form, password field and output row. The
 * subclass fills the form, then lays it all out. add_strip() has to come before place(), which
 * inserts the strip only if it exists by then. A finished password edit reloads the picker, and
 * its counted signal redraws the strip.
 */
#include "ui/single_tab.h"

#include "i18n.h"
#include "report.h"
#include "ui/page_strip.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovalin::ui {

SingleTab::SingleTab(MainWindow* win, const std::string& tool)
    : Tab(win)
{
    picker = new PdfPicker;
    form = new QFormLayout;
    pw = password_field();
    keep_pw = keep_password_box();
    out = new OutRow(win, "out_dir_" + tool);
    // "Choose a PDF first." goes once a PDF is chosen.
    connect(picker, &PdfPicker::counted, this, &Tab::clear_warning);
    // editingFinished comes on Enter or when the field loses focus, so the PDF isn't reloaded at
    // each keystroke.
    connect(pw, &QLineEdit::editingFinished, this, [this] {
        if (!picker->path.isEmpty())
            picker->set(picker->path, pw->text());
    });
}

void SingleTab::add_strip(QLineEdit* spec, bool groups)
{
    strip = new PageStrip(spec, groups);
    // Shown once the picker has counted the pages, so a locked PDF's pages
    // appear after its password is typed.
    connect(picker, &PdfPicker::counted, strip,
            [this] { strip->show_pdf(picker->path, picker->password, picker->rotations); });
}

void SingleTab::place()
{
    v->addWidget(picker);
    if (strip)
        v->addWidget(strip);
    v->addLayout(form);
    v->addStretch(1);
    v->addWidget(out);
    finish_layout();
}

QString SingleTab::need_pdf()
{
    if (picker->path.isEmpty())
        warn("need_pdf");
    return picker->path;
}

void SingleTab::carry_from(Tab* old)
{
    // Copied so that a result summarised here still tells of missing protection; after a tab of
    // another type the flag stays as it was.
    if (auto* before = qobject_cast<SingleTab*>(old))
        unprotected = before->unprotected;
    Tab::carry_from(old);
}

QString SingleTab::on_result(const std::any& result)
{
    return with_signature_notes(with_protection_note(files_result(result, result_dir, stop_asked, units_total),
                                                     unprotected, wrote_something(result)),
                                result);
}

}  // namespace tovalin::ui
