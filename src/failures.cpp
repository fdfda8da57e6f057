#include "failures.h"

#include "core/paths.h"
#include "core/problem.h"
#include "i18n.h"
#include "report.h"

#include <QDir>
#include <QFileInfo>

namespace tovalin {

QString nothing_found(const QStringList& paths, bool isolate)
{
    const auto value = [isolate](const QString& d) { return isolate ? ltr(d) : contained(d); };
    QString walked;
    for (const QString& p : paths) {
        if (!QFileInfo(p).isDir())
            continue;
        std::error_code ec;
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
        if (p.code == "broken") {
            const qsizetype colon = p.detail.indexOf(QStringLiteral(": "));
            return tr("err_broken", {{"n", value(colon < 0 ? p.message() : p.detail.left(colon))}});
        }
        const std::string key = p.code == "password" && p.wrong_password ? "err_wrong_password" : "err_" + p.code;
        return tr(has_key(key) ? key : "err_other", {{"d", value(p.message())}});
    } catch (const core::FileProblem& p) {
        const std::string key = "err_" + p.code;
        if (!has_key(key))
            return tr("err_other", {{"d", value(p.message())}});
        // A folder's problem names the whole path.
        const QString name = p.code == "folder" && isolate ? ltr_path(p.name) : value(p.name);
        return tr(key, {{"n", name}, {"d", value(p.detail)}});
    } catch (const core::ImageProblem& p) {
        // The program's own words; the image library's are the detail.
        const std::string key = "err_" + p.code;
        return tr(has_key(key) ? key : "err_unreadable", {{"n", value(p.name)}, {"d", value(p.detail)}});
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
        return p.code == "broken" && colon >= 0 ? p.detail.mid(colon + 2) : QString();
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
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace tovalin
