#include "core/paths.h"

#include "core/platform.h"
#include "core/problem.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <cerrno>
#include <mutex>
#include <set>
#include <stdexcept>

namespace tovalin::core {

fs::path to_path(const QString& s)
{
    return fs::path(s.toStdU16String());
}

QString to_qstring(const fs::path& p)
{
    return QString::fromStdU16String(p.u16string());
}

QString extension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    for (qsizetype i = 0; i < dot; ++i)
        if (name[i] != u'.')
            return name.mid(dot);
    return {};
}

QString stem(const fs::path& p)
{
    const QString name = to_qstring(p.filename());
    return name.left(name.size() - extension(name).size());
}

static bool taken(const fs::path& p)
{
    std::error_code ec;
    // symlink_status: a dangling link still occupies the name. A name that
    // cannot even be looked up counts as free, so that creating the file
    // fails with the system's reason instead of looping here.
    const fs::file_type type = fs::symlink_status(p, ec).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

fs::path unique_path(const fs::path& path)
{
    if (!taken(path))
        return path;
    const QString name = to_qstring(path.filename());
    const QString ext = extension(name);
    const QString front = name.left(name.size() - ext.size());
    for (long long i = 1;; ++i) {
        fs::path candidate = path.parent_path() / to_path(front + QStringLiteral(" (") + QString::number(i) + u')' + ext);
        if (!taken(candidate))
            return candidate;
    }
}

void check_readable(const fs::path& path)
{
    // A pipe would block the open until something writes to it, and a
    // device such as /dev/zero never ends: neither is opened. Its type is
    // asked without opening it. (A folder fails on its own, with the
    // reader's words.)
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status))
        throw FileProblem(FileCode::unreadable, to_qstring(path.filename()), QStringLiteral("not a regular file"));
    errno = 0;
    std::FILE* f = platform::open_file(path, "rb");
    if (!f)
        throw FileProblem::from_error(std::error_code(errno ? errno : EACCES, std::generic_category()),
                                      to_qstring(path.filename()), false);
    std::fclose(f);
}

QString fit_name(const QString& stem, const QString& tail)
{
    const bool utf16 = platform::names_in_utf16();
    const auto units = [utf16](const QString& text) { return utf16 ? text.size() : qsizetype(text.toUtf8().size()); };
    // Room for the " (999)" that unique_path may add to a taken name.
    const qsizetype room = NAME_LIMIT - 6 - units(tail);
    if (units(stem) + units(tail) <= NAME_LIMIT - 6 || room <= 0)
        return stem + tail;
    // Cut between whole characters (a letter and its marks stay together).
    QTextBoundaryFinder bounds(QTextBoundaryFinder::Grapheme, stem);
    qsizetype keep = 0;
    for (qsizetype at = bounds.toNextBoundary(); at > 0; at = bounds.toNextBoundary()) {
        if (units(stem.left(at)) > room)
            break;
        keep = at;
    }
    return stem.left(keep) + tail;
}

FileSink::FileSink(const fs::path& path, const Progress* progress, QString shown)
    : path_(path), progress_(progress), shown_(shown.isEmpty() ? to_qstring(path.filename()) : std::move(shown))
{
    // The file is publish's fresh, empty temporary file: opened as it is,
    // without truncating it. A truncation, even of nothing, makes ext4 start
    // writing the file out at close, as it does for a file rewritten in
    // place: 3 % of the time of splitting a document into 1321 files.
    // Anything else (a file not there, or not empty) is created or emptied
    // as before.
    file_ = platform::open_file(path, "r+b");
    if (file_ && (std::fseek(file_, 0, SEEK_END) != 0 || std::ftell(file_) != 0)) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!file_)
        file_ = platform::open_file(path, "wb");
    if (!file_)
        fail(errno);
}

FileSink::~FileSink()
{
    if (file_)
        std::fclose(file_);
}

void FileSink::fail(int err)
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    throw FileProblem::from_error(std::error_code(err ? err : EIO, std::generic_category()), shown_, true);
}

void FileSink::write(const void* data, size_t size)
{
    if (progress_ && progress_->stop_requested())
        throw Stopped();
    if (!file_)
        fail(EBADF);
    errno = 0;
    if (size && std::fwrite(data, 1, size, file_) != size)
        fail(errno);
    written_ += (long long)size;
}

void FileSink::close()
{
    if (!file_)
        fail(EBADF);
    errno = 0;
    if (std::fflush(file_) != 0)
        fail(errno);
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0)
        throw FileProblem::from_error(std::error_code(errno ? errno : EIO, std::generic_category()), shown_, true);
}

namespace {

// The temporary files publish writes: ".tovalin-" and 16 hexadecimal digits,
// ".part".
const QString PART_PREFIX = QStringLiteral(".tovalin-");
const QString PART_SUFFIX = QStringLiteral(".part");

bool is_part_name(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.tovalin-[0-9a-f]{16}\\.part$"));
    return pattern.match(name).hasMatch();
}

// Removes the temporary files that a killed process left in `folder`: those
// that no running process holds locked. Once per folder and process.
void remove_stale_parts(const fs::path& folder)
{
    static std::mutex lock;
    static std::set<fs::path> done;
    {
        std::lock_guard guard(lock);
        if (!done.insert(folder).second)
            return;
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (is_part_name(to_qstring(it->path().filename())) && it->is_regular_file(e2) && !it->is_symlink(e2))
            platform::remove_if_unlocked(it->path());
    }
}

// The exception in flight, told by `shown` where it names the temporary
// file `tmp`.
std::exception_ptr told_by_output(const fs::path& tmp, const QString& shown)
{
    const QString tmp_path = to_qstring(tmp);
    const QString tmp_name = to_qstring(tmp.filename());
    const auto retell = [&](QString text) {
        return text.replace(tmp_path, shown).replace(tmp_name, shown);
    };
    try {
        throw;
    } catch (const FileProblem& p) {
        if (p.name == tmp_name || p.name == tmp_path)
            return std::make_exception_ptr(p.renamed(shown));
        return std::current_exception();
    } catch (const PdfProblem& p) {
        if (!p.detail.contains(tmp_name))
            return std::current_exception();
        PdfProblem told(p.code, retell(p.detail));
        told.wrong_password = p.wrong_password;
        return std::make_exception_ptr(told);
    } catch (const Stopped&) {
        return std::current_exception();
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        if (!text.contains(tmp_name))
            return std::current_exception();
        return std::make_exception_ptr(std::runtime_error(retell(text).toStdString()));
    } catch (...) {
        return std::current_exception();
    }
}

}  // namespace

void create_folder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw FileProblem(FileCode::folder, to_qstring(folder), QString::fromLocal8Bit(ec.message()));
}

fs::path publish(const fs::path& wanted, const std::function<void(const fs::path& tmp)>& write)
{
    fs::path folder = wanted.parent_path();
    if (folder.empty())
        folder = fs::current_path();
    // A folder made for this file goes again when the file cannot be written.
    const NewFolders made({folder});
    create_folder(folder);
    remove_stale_parts(folder);
    std::error_code ec;

    // The temporary file sits in the target folder, so the final rename never
    // crosses file systems; its name starts with a dot and ends in ".part".
    // An exclusive create with the default permissions (QTemporaryFile would
    // make every output readable by its owner only).
    QString tmp_name;
    for (;;) {
        tmp_name = to_qstring(folder / to_path(PART_PREFIX + QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')) + PART_SUFFIX));
        QFile tmp(tmp_name);
        if (tmp.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (!QFileInfo::exists(tmp_name)) {
            // Qt keeps no error number; ask the system the same question.
            std::error_code why;
            if (std::FILE* f = platform::open_file(to_path(tmp_name), "wb")) {
                std::fclose(f);
                fs::remove(to_path(tmp_name), why);
                continue;
            }
            why = std::error_code(errno ? errno : EACCES, std::generic_category());
            made.remove_unused();
            throw FileProblem::from_error(why, to_qstring(folder), true);
        }
    }
    const fs::path tmp_path = to_path(tmp_name);
    const platform::FileLock in_use(tmp_path);

    try {
        write(tmp_path);
        for (;;) {
            const fs::path target = unique_path(wanted);
            if (platform::rename_no_replace(tmp_path, target, ec))
                return target;
            // Lost a race for the name: someone created it meanwhile; pick
            // the next free one.
            if (ec != std::errc::file_exists)
                throw FileProblem::from_error(ec, to_qstring(target.filename()), true);
        }
    } catch (...) {
        fs::remove(tmp_path, ec);
        made.remove_unused();
        std::rethrow_exception(told_by_output(tmp_path, to_qstring(wanted.filename())));
    }
}

fs::path publish_bytes(const fs::path& wanted, const std::string& bytes, const Progress* progress)
{
    return publish(wanted, [&](const fs::path& tmp) {
        FileSink out(tmp, progress);
        out.write(bytes.data(), bytes.size());
        out.close();
    });
}

NewFolders::NewFolders(const std::vector<fs::path>& folders)
{
    std::set<fs::path> seen;
    for (const fs::path& folder : folders) {
        if (folder.empty() || !seen.insert(folder).second)
            continue;
        std::error_code ec;
        if (fs::exists(folder, ec) || ec)
            continue;
        fs::path first = folder;
        for (fs::path up = folder.parent_path(); !up.empty() && up != first && !fs::exists(up, ec) && !ec;
             up = up.parent_path())
            first = up;
        missing_.emplace_back(folder, first);
    }
}

void NewFolders::rethrow(const std::vector<fs::path>& written) const
{
    if (written.empty()) {
        remove_unused();
        throw;
    }
    throw PartlyDone(written, std::current_exception());
}

void NewFolders::remove_unused() const
{
    for (const auto& [folder, first] : missing_) {
        std::error_code ec;
        // fs::remove takes only an empty folder; a folder with anything in
        // it (ours or another's) stays, and so do its parents.
        for (fs::path at = folder;; at = at.parent_path()) {
            if (!fs::remove(at, ec) || ec || at == first)
                break;
        }
    }
}

}  // namespace tovalin::core
