#pragma once

// What the PDF tabs share: the parts of their forms, and the wording of what
// a page job gives back.

#include "ui/tab.h"

#include <QStringList>
#include <any>
#include <map>
#include <vector>

class QCheckBox;
class QLineEdit;

namespace tovalin::ui {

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

}  // namespace tovalin::ui
