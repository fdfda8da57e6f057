#include "ui/page_jobs.h"

#include "core/compress.h"
#include "core/pdf/signatures.h"
#include "failures.h"
#include "i18n.h"
#include "report.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace tovalin::ui {

QLineEdit* password_field()
{
    auto* edit = new QLineEdit;
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QCheckBox* keep_password_box()
{
    return new QCheckBox(tovalin::tr("keep_password"));
}

// A summary, with the note that the output is not protected when the job
// wrote a protected source's output without its password.
QString with_protection_note(const QString& summary, bool unprotected, bool written)
{
    return unprotected && written ? summary + u'\n' + tovalin::tr("not_protected") : summary;
}

bool wrote_something(const std::any& result)
{
    if (const auto* noted = std::any_cast<SignedSources>(&result))
        return wrote_something(noted->written);
    if (const auto* noted = std::any_cast<NotedPath>(&result))
        return !noted->path.empty();
    if (const auto* noted = std::any_cast<NotedPaths>(&result))
        return !noted->paths.empty();
    if (const auto* one = std::any_cast<fs::path>(&result))
        return !one->empty();
    if (const auto* many = std::any_cast<std::vector<fs::path>>(&result))
        return !many->empty();
    if (const auto* smaller = std::any_cast<core::CompressResult>(&result))
        return !smaller->out.empty();
    return false;
}

std::any with_signed_sources(std::any written, const std::vector<fs::path>& sources,
                             const std::map<fs::path, QString>& passwords)
{
    SignedSources noted{std::move(written), {}, {}};
    if (wrote_something(noted.written)) {
        const core::MarkedSources marked = core::marked_sources(sources, passwords);
        for (const fs::path& f : marked.signed_files)
            noted.names << core::to_qstring(f.filename());
        for (const fs::path& f : marked.repaired)
            noted.repaired << core::to_qstring(f.filename());
    }
    return noted;
}

QString with_signature_notes(const QString& summary, const std::any& result)
{
    const auto* noted = std::any_cast<SignedSources>(&result);
    if (!noted || !wrote_something(noted->written))
        return summary;
    QString text = summary;
    for (const QString& name : noted->names)
        text += u'\n' + tovalin::tr("signature_void", {{"n", ltr(name)}});
    for (const QString& name : noted->repaired)
        text += u'\n' + tovalin::tr("note_repaired", {{"n", ltr(name)}});
    return text;
}

// The label of a page-range field, with its example.
QString pages_label()
{
    // The example is the language's own: in an Arabic line an open range's
    // trailing dash stands beside the Arabic words and reads as a minus
    // sign ("-1-3,5,8"), so Arabic shows a closed one.
    return tovalin::tr("pages_spec", {{"ex", ltr(tovalin::tr("pages_example"))}});
}

// A field for a file name or a page range (see ltr_field).
QLineEdit* ltr_edit(const QString& text, const QString& placeholder)
{
    auto* edit = new QLineEdit(text);
    edit->setPlaceholderText(placeholder);
    ltr_field(edit);
    return edit;
}

fs::path join(const QString& folder, const QString& name)
{
    return core::to_path(folder) / core::to_path(name);
}


QString files_result(const std::any& result, QString& result_dir, bool stop_asked, int total)
{
    if (const auto* noted = std::any_cast<SignedSources>(&result))
        return files_result(noted->written, result_dir, stop_asked, total);
    if (const auto* noted = std::any_cast<NotedPath>(&result)) {
        QString text = files_result(std::any(noted->path), result_dir, stop_asked, total);
        // What the file left out is told only when it was written.
        if (const QString notes = notes_text(noted->notes, true); !noted->path.empty() && !notes.isEmpty())
            text += u'\n' + notes;
        for (const auto& [file, err] : noted->left_out)
            text += u'\n' + tovalin::tr("picture_left_out", {{"n", ltr(core::to_qstring(file.filename()))},
                                                            {"d", failure_text(err, true)}});
        return text;
    }
    if (const auto* noted = std::any_cast<NotedPaths>(&result)) {
        QString text = files_result(std::any(noted->paths), result_dir, stop_asked, total);
        if (const QString notes = notes_text(noted->notes, true); !noted->paths.empty() && !notes.isEmpty())
            text += u'\n' + notes;
        return text;
    }
    std::vector<fs::path> paths;
    bool stopped = false;
    if (const auto* one = std::any_cast<fs::path>(&result)) {
        // A one-file engine stopped before writing returns an empty path.
        stopped = one->empty();
        total = 1;
        if (!stopped)
            paths.push_back(*one);
    } else {
        paths = std::any_cast<std::vector<fs::path>>(result);
        stopped = stop_asked && qsizetype(paths.size()) < total;
    }
    result_dir = paths.empty() ? QString() : core::to_qstring(paths.back().parent_path());
    QString text = stopped ? stopped_summary(qsizetype(paths.size()), total)
                           : tovalin::trn("done_files", qsizetype(paths.size()), {{"n", qsizetype(paths.size())}});
    // Where the files went: the one file's full path, or the folder of many.
    if (paths.size() == 1)
        text += u'\n' + ltr_path(core::to_qstring(paths.front()));
    else if (!paths.empty())
        text += u'\n' + tovalin::tr("saved_in", {{"d", ltr_path(result_dir)}});
    return text;
}

}  // namespace tovalin::ui
