#include "naming.h"

#include "core/problem.h"
#include "i18n.h"
#include "report.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace tovalin {

QString pdf_name(const QString& typed, const QString& fallback)
{
    QString name = typed.trimmed();
    if (name.isEmpty())
        name = fallback;
    if (!name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        name += QStringLiteral(".pdf");
    return name;
}

bool plain_file_name(const QString& name)
{
    const QString t = name.trimmed();
    return !t.contains(u'/') && !t.contains(u'\\') && t != QStringLiteral(".") && t != QStringLiteral("..");
}

fs::path split_folder(const QString& dir, const fs::path& src)
{
    return core::unique_path(core::to_path(dir) / core::to_path(core::fit_name(core::stem(src), QStringLiteral("_split"))));
}

fs::path images_folder(const QString& dir, const fs::path& src)
{
    return core::unique_path(core::to_path(dir) / core::to_path(core::fit_name(core::stem(src), QStringLiteral("_images"))));
}

QString pages_name(const fs::path& src, const QString& op)
{
    return core::fit_name(core::stem(src), u'_' + op + QStringLiteral(".pdf"));
}

QString compressed_name(const fs::path& src)
{
    return core::fit_name(core::stem(src), QStringLiteral("_compressed.pdf"));
}

namespace {

void walk(const QString& folder, const std::function<bool(const QString&)>& accept, QStringList& out,
          QSet<QString>& have, const std::function<bool(const QString&, bool)>& skip, int* skipped)
{
    QStringList files;
    QStringList folders;
    std::error_code ec;
    for (fs::directory_iterator it(core::to_path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const QString full = QDir(folder).filePath(core::to_qstring(it->path().filename()));
        std::error_code e2;
        bool is_folder = false;
        if (it->is_symlink(e2)) {
            if (!it->is_regular_file(e2))
                continue;
        } else if (it->is_directory(e2)) {
            is_folder = true;
        } else if (!it->is_regular_file(e2)) {
            continue;
        }
        if (skip && skip(full, is_folder)) {
            if (skipped && (is_folder || accept(full)))
                ++*skipped;
            continue;
        }
        (is_folder ? folders : files) << full;
    }
    std::sort(files.begin(), files.end());
    collect_files(files, accept, out, have);
    for (const QString& sub : folders)
        walk(sub, accept, out, have, skip, skipped);
}

}  // namespace

void collect_files(const QStringList& paths, const std::function<bool(const QString&)>& accept, QStringList& out,
                   QSet<QString>& have, const std::function<bool(const QString&, bool)>& skip, int* skipped)
{
    for (const QString& p : paths) {
        if (QFileInfo(p).isDir()) {
            walk(p, accept, out, have, skip, skipped);
        } else if (accept(p) && !have.contains(p)) {
            out << p;
            have.insert(p);
        }
    }
}

bool earlier_output(const QString& path, bool folder, const QString& suffix, const QString& out_dir)
{
    const QFileInfo info(path);
    if (folder) {
        static const QRegularExpression ours(QStringLiteral("_(split|images)( \\(\\d+\\))?$"));
        if (ours.match(info.fileName()).hasMatch())
            return true;
        return !out_dir.isEmpty() && QFileInfo(out_dir).exists() &&
               info.canonicalFilePath() == QFileInfo(out_dir).canonicalFilePath();
    }
    return !suffix.isEmpty() && core::stem(core::to_path(path)).endsWith(suffix);
}

QString nothing_found(const QStringList& paths, bool isolate)
{
    const auto value = [isolate](const QString& d) { return isolate ? ltr(d) : d; };
    QString walked;
    for (const QString& p : paths) {
        if (!QFileInfo(p).isDir())
            continue;
        std::error_code ec;
        fs::directory_iterator it(core::to_path(p), ec);
        if (ec)
            return tr("cannot_read_folder", {{"n", isolate ? ltr_path(p) : QDir::toNativeSeparators(p)}, {"d", value(QString::fromLocal8Bit(ec.message()))}});
        if (walked.isEmpty())
            walked = p;
    }
    if (!walked.isEmpty())
        return tr("no_pictures_in", {{"d", isolate ? ltr_path(walked) : QDir::toNativeSeparators(walked)}});
    return tr("need_files");
}

QString explain(std::exception_ptr err, bool isolate)
{
    const auto value = [isolate](const QString& d) { return isolate ? ltr(d) : d; };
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
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace tovalin
