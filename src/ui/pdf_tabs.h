#pragma once

#include "ui/tab.h"

#include <QStringList>
#include <map>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QSpinBox;
class QTabWidget;

namespace tovalin::ui {

class ListBox;
class OutRow;
class PageStrip;
class PdfPicker;

// The parts every PDF tab builds its form from: a password field, the
// choice to protect the output with it, a field for a file name or a page
// range (see ltr_field), and the file `name` in `folder`.
QLineEdit* password_field();
QCheckBox* keep_password_box();
QLineEdit* ltr_edit(const QString& text = {}, const QString& placeholder = {});
fs::path join(const QString& folder, const QString& name);
// The label of a page-range field, with its example.
QString pages_label();
// A summary, with the note that the output is not protected when the job
// wrote a protected source's output without its password.
QString with_protection_note(const QString& summary, bool unprotected, bool written);
// Whether a job's result names a file written (a compression's too).
bool wrote_something(const std::any& result);

// What a page job gives back: the files it wrote (an fs::path, or a list
// of them, as the engine returned them) and the file names of its signed
// sources, whose signatures do not apply to those files, and of its damaged
// sources, read as far as they could be repaired. files_result and
// wrote_something read it as they read the files alone.
struct SignedSources
{
    std::any written;
    QStringList names;
    QStringList repaired;
};
// On a job's thread, once the engine returned `written`: it with the
// signed and the repaired documents among `sources` (opened with
// `passwords`); none are looked for when nothing was written.
std::any with_signed_sources(std::any written, const std::vector<fs::path>& sources,
                             const std::map<fs::path, QString>& passwords);
// `summary` with a line for each signed source of `result` (see
// SignedSources), saying that its signature no longer applies, and one for
// each repaired source.
QString with_signature_notes(const QString& summary, const std::any& result);

// The status text for one path or a list of paths, setting result_dir to
// the folder of the last one ("" when there is none). A job asked to stop
// (`stop_asked`) that wrote fewer files than the `total` of its last
// progress, or a one-file job that returned an empty path, says that it
// stopped and how many files it wrote of how many.
QString files_result(const std::any& result, QString& result_dir, bool stop_asked = false, int total = 0);

// Joins PDFs, in the order listed, into one.
class MergeTab : public Tab
{
    Q_OBJECT

public:
    explicit MergeTab(MainWindow* win);
    void start() override;
    QString on_result(const std::any& result) override;
    void carry_from(Tab* old) override;

    ListBox* box;
    QLineEdit* name;
    QLineEdit* pw;
    // Protects the output with the typed password.
    QCheckBox* keep_pw;
    // Whether the job that ran last wrote a protected source's output
    // without protection, which the summary says.
    bool unprotected = false;
    OutRow* out;
};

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

class SplitTab : public SingleTab
{
    Q_OBJECT

public:
    explicit SplitTab(MainWindow* win);
    void start() override;

    QComboBox* mode;
    QSpinBox* every;
    QLineEdit* spec;
};

class PagesTab : public SingleTab
{
    Q_OBJECT

public:
    explicit PagesTab(MainWindow* win);
    void start() override;

    QComboBox* op;
    QLineEdit* spec;
    QComboBox* angle;
    QLineEdit* name;
};

// A smaller copy of one PDF: pictures brought down to the resolution they
// are shown at, the rest stored more tightly.
class CompressTab : public SingleTab
{
    Q_OBJECT

public:
    explicit CompressTab(MainWindow* win);
    void start() override;
    QString on_result(const std::any& result) override;

    QComboBox* level;
    QSpinBox* target;  // 0: none
    QComboBox* target_unit;
};

// Images to one PDF, or PDF pages to images: the sub-tab on show decides.
class ConvertTab : public Tab
{
    Q_OBJECT

public:
    explicit ConvertTab(MainWindow* win);
    void start() override;
    QString on_result(const std::any& result) override;

    QTabWidget* sub;
    // Images to PDF.
    ListBox* box;
    QComboBox* page;
    QLineEdit* name;
    // PDF to images.
    PdfPicker* picker;
    QComboBox* ifmt;
    QSpinBox* dpi;
    QLineEdit* spec;
    QLineEdit* pw;
    OutRow* out;
};

}  // namespace tovalin::ui
