/*
 * Turns what went wrong into text in the current language. nothing_found inspects the given paths
 * themselves; the other functions take a std::exception_ptr, rethrow it and let the catch clauses
 * tell the kinds of failure apart. The _key overloads map a failure's code to a row of the string
 * table, whose placeholders tr then fills. A PartlyDone is a wrapper: explain and explain_detail
 * call themselves on its cause, while written_before reads its list.
 */
#include "failures.h"

#include "core/paths.h"
#include "core/problem.h"
#include "i18n.h"
#include "report.h"

#include <QDir>
#include <QFileInfo>

namespace tovalin {

// Folders decide first: the loop returns at the first one that cannot be opened, otherwise the
// first readable one is named. Only when no path is a folder are the files sorted into missing and
// refused.
QString nothing_found(const QStringList& paths, bool isolate)
{
    const auto value = [isolate](const QString& d) { return isolate ? ltr(d) : contained(d); };
    QString walked;
    for (const QString& p : paths) {
        if (!QFileInfo(p).isDir())
            continue;
        std::error_code ec;
        // This overload reports a failed open through ec instead of throwing. The iterator is only
        // a probe and is not advanced.
        fs::directory_iterator it(core::to_path(p), ec);
        if (ec)
            return tr("cannot_read_folder", {{"n", isolate ? ltr_path(p) : contained(QDir::toNativeSeparators(p))}, {"d", value(QString::fromLocal8Bit(ec.message()))}});
        if (walked.isEmpty())
            walked = p;
    }
    if (!walked.isEmpty())
        return tr("no_pictures_in", {{"d", isolate ? ltr_path(walked) : contained(QDir::toNativeSeparators(walked))}});
    // Files given but refused are named with the reason.
    QStringList missing;
    QStringList refused;
    for (const QString& p : paths) {
        const QFileInfo info(p);
        // A path ending in a slash, such as "photos/", has an empty fileName, so the path itself
        // is shown.
        const QString name = value(info.fileName().isEmpty() ? p : info.fileName());
        if (!info.exists())
            missing << name;
        else if (!info.isDir())
            refused << name;
    }
    QStringList said;
    if (!missing.isEmpty())
        said << tr("open_not_found", {{"f", missing.join(QStringLiteral(", "))}});
    if (!refused.isEmpty())
        said << tr("not_a_picture", {{"f", refused.join(QStringLiteral(", "))}});
    return said.isEmpty() ? tr("need_files") : said.join(u'\n');
}

namespace {

using core::FileCode;
using core::ImageCode;
using core::PdfCode;

// The words of each code: one switch each, without a default, so that a
// new code without words does not compile.
const char* _key(PdfCode code, bool wrong_password)
{
    switch (code) {
    case PdfCode::password:
        return wrong_password ? "err_wrong_password" : "err_password";
    case PdfCode::broken:
        return "err_broken";
    case PdfCode::range:
        return "err_range";
    case PdfCode::empty:
        return "err_empty";
    case PdfCode::crashed:
        return "err_crashed";
    }
    // Reached only by a value outside the enumerators.
    return "err_other";
}

const char* _key(FileCode code)
{
    switch (code) {
    case FileCode::disk_full:
        return "err_disk_full";
    case FileCode::too_large:
        return "err_too_large";
    case FileCode::unreadable:
        return "err_unreadable";
    case FileCode::unwritable:
        return "err_unwritable";
    case FileCode::folder:
        return "err_folder";
    }
    return "err_other";
}

const char* _key(ImageCode code)
{
    switch (code) {
    case ImageCode::unreadable:
        return "err_unreadable";
    case ImageCode::unconvertible:
        return "err_unconvertible";
    }
    return "err_other";
}

}  // namespace

// `err` must hold an exception: rethrowing a null exception_ptr is undefined behaviour.
QString explain(std::exception_ptr err, bool isolate)
{
    const auto value = [isolate](const QString& d) { return isolate ? ltr(d) : contained(d); };
    try {
        std::rethrow_exception(err);
    } catch (const core::PartlyDone& p) {
        return explain(p.cause, isolate);
    } catch (const core::PdfProblem& p) {
        // A damaged file is named; the library's words about it are the
        // detail (see explain_detail), never the message.
        if (p.code == PdfCode::broken) {
            // With the detail "a.pdf: bad xref" the colon is at 5, so "a.pdf" is named here and
            // explain_detail returns "bad xref". Without a ": " the whole message stands in for
            // the name.
            const qsizetype colon = p.detail.indexOf(QStringLiteral(": "));
            return tr("err_broken", {{"n", value(colon < 0 ? p.message() : p.detail.left(colon))}});
        }
        // Only {d} is filled here. The err_broken row uses {n}, which is why that code has to be
        // handled above.
        return tr(_key(p.code, p.wrong_password), {{"d", value(p.message())}});
    } catch (const core::FileProblem& p) {
        // A folder's problem names the whole path.
        const QString name = p.code == FileCode::folder && isolate ? ltr_path(p.name) : value(p.name);
        // Some rows, such as err_disk_full, have no {d}; fill ignores a value that the text does
        // not use.
        return tr(_key(p.code), {{"n", name}, {"d", value(p.detail)}});
    } catch (const core::ImageProblem& p) {
        // The program's own words; the image library's are the detail.
        return tr(_key(p.code), {{"n", value(p.name)}, {"d", value(p.detail)}});
    } catch (const std::exception& e) {
        return tr("err_other", {{"d", value(QString::fromUtf8(e.what()))}});
    } catch (...) {
        return tr("err_other", {{"d", QStringLiteral("unknown error")}});
    }
}

std::vector<fs::path> written_before(std::exception_ptr err)
{
    try {
        std::rethrow_exception(err);
    } catch (const core::PartlyDone& p) {
        // Returned by value, so the list outlives the exception object it came from.
        return p.written;
    } catch (...) {
        return {};
    }
}

QString explain_detail(std::exception_ptr err)
{
    try {
        std::rethrow_exception(err);
    } catch (const core::PartlyDone& p) {
        return explain_detail(p.cause);
    } catch (const core::PdfProblem& p) {
        const qsizetype colon = p.detail.indexOf(QStringLiteral(": "));
        return p.code == PdfCode::broken && colon >= 0 ? p.detail.mid(colon + 2) : QString();
    } catch (...) {
        return {};
    }
}

QString failure_text(std::exception_ptr err, bool isolate)
{
    try {
        std::rethrow_exception(err);
    } catch (const core::FileProblem&) {
        return explain(err, isolate);
    } catch (const core::ImageProblem&) {
        return explain(err, isolate);
    } catch (const std::exception& e) {
        // The bare text, without the "An error occurred" wording that explain puts around it.
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace tovalin
