#include "cli/cli.h"

#include "core/options.h"
#include "core/pdf/pdf.h"
#include "core/pdf/signatures.h"
#include "core/platform.h"
#ifdef TOVALIN_CLI_TOOLS
#include "core/compress.h"
#include "core/convert/convert.h"
#include "core/image/images.h"
#include "core/render/blank_pages.h"
#include "core/stamp.h"
#include "jobs/images.h"
#include <QGuiApplication>
#else
#include <QLibrary>
#endif
#include "i18n.h"
#include "core/file_walk.h"
#include "failures.h"
#include "naming.h"
#include "report.h"
#include "settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace tovalin::cli {

namespace {

using namespace core;

// A usage error: one line of reason, then the command's usage.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

void err(const QString& text)
{
    std::cerr << text.toStdString() << std::endl;
}

// What ends each name on standard output: a newline, or with -0/--null a
// NUL byte, for names that hold a newline themselves.
char end_of_name = '\n';

// A failure in the user's words, and the library's own words about it on
// an indented line when it has some.
void err_failure(std::exception_ptr failure)
{
    err(explain(failure));
    if (const QString detail = explain_detail(failure); !detail.isEmpty())
        err(u"  "_s + detail);
}

void out_path(const fs::path& p)
{
    std::cout << to_qstring(p).toStdString() << end_of_name;
}

// Set by Ctrl-C, SIGINT or SIGTERM (and nothing else happens then): the
// engine stops after the unit it is on, and the command ends with 130.
std::atomic<bool> interrupted{false};
constexpr int INTERRUPTED = 130;

const int BAR_WIDTH = 30;
// The total of the last progress report, and whether a bar is showing.
int last_total = 0;
bool bar_shown = false;

void clear_bar()
{
    if (bar_shown)
        std::cerr << '\r' << std::string(BAR_WIDTH + 40, ' ') << '\r' << std::flush;
    bar_shown = false;
}

// What the engines get: a bar with the counts on standard error when it is
// a terminal, and the interrupt flag.
Progress progress_bar()
{
    const bool terminal = platform::is_terminal(2);
    return Progress(
        [terminal](int done, int total, int page) {
            last_total = total;
            if (!terminal)
                return;
            const int filled = total > 0 ? done * BAR_WIDTH / total : BAR_WIDTH;
            // The page the last unit belongs to, padded over a longer one
            // shown before.
            const std::string where = page > 0 ? (u"  "_s + tovalin::tr("page_n", {{"n", page}})).toStdString() : "";
            std::cerr << '\r' << '[' << std::string(filled, '#') << std::string(BAR_WIDTH - filled, ' ') << "] " << done
                      << '/' << total << where << std::string(where.size() < 16 ? 16 - where.size() : 0, ' ')
                      << std::flush;
            bar_shown = true;
            if (done == total)
                clear_bar();
        },
        &interrupted);
}

// The closing line for `written` files of the `total` a command set out to
// write, and the command's exit status: after an interrupt the status is
// 130, and the line says the command stopped short when it did.
int finish(qsizetype written, qsizetype total, int status = 0)
{
    clear_bar();
    // Stopped before the first file: its total may never have been told.
    if (interrupted && written == 0) {
        err(tr("stopped_nothing"));
        return INTERRUPTED;
    }
    if (interrupted && written < total) {
        err(stopped_summary(written, total));
        return INTERRUPTED;
    }
    err(trn("done_files", written, {{"n", written}}));
    return interrupted ? INTERRUPTED : status;
}

int int_option(const QCommandLineParser& p, const QString& name, int fallback, int low, int high)
{
    if (!p.isSet(name))
        return fallback;
    bool ok = false;
    const int v = p.value(name).toInt(&ok);
    if (!ok)
        throw UsageError(("--" + name + " takes a whole number, not '" + p.value(name) + "'").toStdString());
    if (v < low || v > high)
        throw UsageError(QStringLiteral("--%1 must be from %2 to %3").arg(name).arg(low).arg(high).toStdString());
    return v;
}

int int_option(const QCommandLineParser& p, const QString& name, const IntOption& o)
{
    return int_option(p, name, o.fallback, o.low, o.high);
}

QString choice_option(const QCommandLineParser& p, const QString& name, const QStringList& choices)
{
    if (!p.isSet(name))
        return choices.front();
    const QString v = p.value(name);
    if (!choices.contains(v))
        throw UsageError(("--" + name + " takes " + choices.join(u'|') + ", not '" + v + "'").toStdString());
    return v;
}

QStringList need_positional(const QCommandLineParser& p, int min, int max, const char* what)
{
    const QStringList args = p.positionalArguments();
    if (args.size() < min)
        throw UsageError(std::string("missing ") + what);
    if (max >= 0 && args.size() > max)
        throw UsageError(("unexpected argument '" + args[max] + "'").toStdString());
    return args;
}

// Passwords never come from the command line: the first line of standard
// input with --password-stdin, else a prompt without echo on a terminal,
// asked only when a document turns out to need one.
// The longest password line read from standard input.
constexpr std::size_t MAX_PASSWORD_BYTES = 4096;

struct Passwords
{
    bool from_stdin = false;
    std::optional<QString> stdin_value;
    std::map<fs::path, QString> typed;

    QString for_file(const fs::path& pdf)
    {
        if (from_stdin) {
            if (!stdin_value) {
                // One line, and a bounded one: standard input may be a file
                // or a device that never ends one.
                std::string line;
                for (int c; (c = std::cin.get()) != std::char_traits<char>::eof() && c != '\n';) {
                    if (line.size() == MAX_PASSWORD_BYTES)
                        throw std::runtime_error("the password on standard input is longer than "
                                                 + std::to_string(MAX_PASSWORD_BYTES) + " bytes");
                    line.push_back(char(c));
                }
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                stdin_value = QString::fromStdString(line);
            }
            return *stdin_value;
        }
        auto it = typed.find(pdf);
        return it == typed.end() ? QString() : it->second;
    }

    // Whether a password was given for any document.
    bool used() const
    {
        if (stdin_value && !stdin_value->isEmpty())
            return true;
        return std::any_of(typed.begin(), typed.end(), [](const auto& t) { return !t.second.isEmpty(); });
    }

    // After a command wrote outputs of protected documents: says that they
    // are not protected, unless --keep-password protected them.
    void tell_protection(const QCommandLineParser& p) const
    {
        if (used() && !p.isSet(QStringLiteral("keep-password")))
            err(tr("not_protected"));
    }

    // Runs `job` (which reads the passwords through for_file); when it stops
    // at a protected document among `pdfs` whose password was not asked yet,
    // asks for it on the terminal and runs it again.
    template <class Job>
    auto with_prompts(const std::vector<fs::path>& pdfs, const Job& job)
    {
        for (;;) {
            try {
                return job();
            } catch (const PdfProblem& p) {
                if (p.code != PdfCode::password || from_stdin || !platform::is_terminal(0))
                    throw;
                const fs::path* locked = locked_source(pdfs);
                if (!locked || typed.count(*locked))
                    throw;
                typed[*locked] = QString::fromStdString(
                    platform::read_secret("Password for " + to_qstring(locked->filename()).toStdString() + ": "));
                if (interrupted)  // Ctrl-C at the prompt
                    throw;
            }
        }
    }

    // The source that a job's password failure is about. The failure names
    // the file only as the user sees it, which does not tell two files of
    // one name apart; so with several sources, the first that the PDF
    // engine will not open with the password it has now is the one (a merge
    // opens its sources in turn and stops at that one too). None when every
    // source opens.
    const fs::path* locked_source(const std::vector<fs::path>& pdfs)
    {
        if (pdfs.size() == 1)
            return &pdfs.front();
        for (const fs::path& f : pdfs) {
            try {
                (void)page_count(f, for_file(f));
            } catch (const PdfProblem& p) {
                if (p.code == PdfCode::password)
                    return &f;
            } catch (...) {
                // Not a password failure: the job would have stopped here
                // for it, so it is not what stopped the job.
            }
        }
        return nullptr;
    }
};

// Which of a command's sources are signed, so that it can say afterwards
// that their signatures do not apply to what it wrote, and which are
// damaged, read only as far as they could be repaired. They are asked
// before the command runs, while it holds nothing open: asked after it, the
// copy opened for the question would add to the memory of the documents it
// keeps. A source whose password is typed while the command runs is asked
// after it.
class Signatures
{
public:
    Signatures(const std::vector<fs::path>& sources, Passwords& passwords) : passwords_(passwords)
    {
        std::set<fs::path> asked;
        for (const fs::path& f : sources) {
            if (!asked.insert(f).second)
                continue;
            Found found = Found::no;
            try {
                const SourceMarks marks = source_marks(f, passwords.for_file(f));
                found = marks.is_signed ? Found::yes : Found::no;
                repaired_.push_back(marks.repaired);
            } catch (const PdfProblem& p) {
                // Unreadable for another reason: the command says why.
                if (p.code == PdfCode::password)
                    found = Found::later;
            } catch (...) {
            }
            if (repaired_.size() == sources_.size())
                repaired_.push_back(false);
            sources_.emplace_back(f, found);
        }
    }

    // After the command wrote outputs: says of each signed source that its
    // signature does not apply to what was written.
    // And of each damaged source, that it was read as far as it could be
    // repaired.
    void tell() const
    {
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            const auto& [f, found] = sources_[i];
            SourceMarks marks{found == Found::yes, repaired_[i]};
            if (found == Found::later) {
                try {
                    marks = source_marks(f, passwords_.for_file(f));
                } catch (...) {
                }
            }
            if (marks.is_signed)
                err(tr("signature_void", {{"n", to_qstring(f.filename())}}));
            if (marks.repaired)
                err(tr("note_repaired", {{"n", to_qstring(f.filename())}}));
        }
    }

private:
    enum class Found { no, yes, later };
    Passwords& passwords_;
    std::vector<std::pair<fs::path, Found>> sources_;
    std::vector<bool> repaired_;  // by source, as found before the command ran
};

fs::path pdf_out(const QString& out, const fs::path& default_folder, const QString& fallback)
{
    if (out.isEmpty())
        return default_folder / to_path(fallback);
    const fs::path given = to_path(out);
    return given.parent_path() / to_path(pdf_name(to_qstring(given.filename()), fallback));
}

#ifdef TOVALIN_CLI_TOOLS
// The images among the given paths, folders walked as the image lists walk
// them.
// With `roots`, the folder among `args` each was found in (empty for a file
// given as itself).
QStringList image_files(const QStringList& args, const QString& suffix = {}, const QString& out_dir = {},
                        QStringList* roots = nullptr)
{
    QStringList files;
    QSet<QString> have;
    int skipped = 0;
    collect_files(
        args, [](const QString& f) { return is_image(to_path(f)); }, files, have,
        [&](const QString& path, bool folder) { return earlier_output(path, folder, suffix, out_dir); }, &skipped,
        roots);
    if (skipped > 0)
        err(tr("skipped_outputs", {{"n", skipped}}));
    return files;
}

#endif
QString folder_of(const fs::path& p)
{
    return QFileInfo(to_qstring(p)).path();
}

#ifdef TOVALIN_CLI_TOOLS
int images(const QCommandLineParser& p, Passwords&)
{
    ImageOptions opt;
    opt.fmt = choice_option(p, QStringLiteral("format"),
                            {QStringLiteral("keep"), QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("webp"),
                             QStringLiteral("avif"), QStringLiteral("jxl")});
    if (!can_write(opt.fmt))
        throw UsageError(QStringLiteral("--format %1: this copy of the program cannot write it (the encoder is missing)").arg(opt.fmt).toStdString());
    opt.quality = int_option(p, QStringLiteral("quality"), QUALITY);
    opt.max_w = int_option(p, QStringLiteral("max-width"), MAX_SIDE);
    opt.max_h = int_option(p, QStringLiteral("max-height"), MAX_SIDE);
    opt.percent = int_option(p, QStringLiteral("percent"), PERCENT);
    if (p.isSet(QStringLiteral("metadata")) && p.isSet(QStringLiteral("keep-metadata")))
        throw UsageError("--metadata and --keep-metadata cannot be used together");
    opt.metadata = p.isSet(QStringLiteral("keep-metadata"))
                       ? Metadata::keep
                       : metadata_from(choice_option(p, QStringLiteral("metadata"),
                                                     {QStringLiteral("remove"), QStringLiteral("location"), QStringLiteral("keep")}));
    opt.max_kb = int_option(p, QStringLiteral("max-size"), MAX_KB);
    opt.min_saving = int_option(p, QStringLiteral("min-saving"), MIN_SAVING);
    // A minimum saving only means something when the original may be kept.
    opt.never_larger = p.isSet(QStringLiteral("never-larger")) || opt.min_saving > 0;
    opt.keep_dates = !p.isSet(QStringLiteral("new-dates"));
    if (p.isSet(QStringLiteral("suffix")))
        opt.suffix = p.value(QStringLiteral("suffix"));
    const QStringList given = need_positional(p, 1, -1, "PATH");
    QStringList roots;
    const QStringList files = image_files(given, opt.suffix, p.value(QStringLiteral("out")), &roots);
    if (files.isEmpty()) {
        err(nothing_found(given));
        return 1;
    }
    std::vector<fs::path> srcs;
    std::vector<fs::path> dirs;
    const bool mirror = p.isSet(QStringLiteral("out")) && !p.isSet(QStringLiteral("flatten"));
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString& f = files[i];
        srcs.push_back(to_path(f));
        if (!p.isSet(QStringLiteral("out")))
            dirs.push_back(to_path(QFileInfo(f).path()));
        else if (mirror)
            dirs.push_back(mirrored_folder(to_path(p.value(QStringLiteral("out"))), srcs.back(), to_path(roots[i])));
        else
            dirs.push_back(to_path(p.value(QStringLiteral("out"))));
    }
    const ImagesOutcome outcome = process_images(srcs, dirs, opt, progress_bar());
    for (const auto& r : outcome.ok)
        out_path(r.dst);
    std::cout.flush();
    clear_bar();
    err(images_summary(outcome));
    for (const QString& line : outcome.bad.mid(5))
        err(line);
    if (interrupted)
        return INTERRUPTED;
    return outcome.bad.isEmpty() ? 0 : 1;
}

#endif
// What a written file left out, on standard error.
void tell_notes(const PdfNotes& notes)
{
    if (const QString text = notes_text(notes); !text.isEmpty())
        err(text);
}

int merge(const QCommandLineParser& p, Passwords& passwords)
{
    const QStringList args = need_positional(p, 1, -1, "PDF");
    std::vector<fs::path> paths;
    for (const QString& a : args)
        paths.push_back(to_path(a));
    const fs::path target = pdf_out(p.value(QStringLiteral("out")), to_path(folder_of(paths.front())), QStringLiteral("merged.pdf"));
    PdfNotes notes;
    const Signatures signatures(paths, passwords);
    const fs::path written = passwords.with_prompts(paths, [&] {
        std::map<fs::path, QString> pw;
        for (const fs::path& f : paths)
            pw[f] = passwords.for_file(f);
        notes.clear();
        return core::merge(paths, target, pw, progress_bar(), p.isSet(QStringLiteral("keep-password")), &notes);
    });
    if (!written.empty()) {
        passwords.tell_protection(p);
        signatures.tell();
        tell_notes(notes);
    }
    // Stopped before writing, the merge returns no path.
    if (!written.empty())
        out_path(written);
    return finish(written.empty() ? 0 : 1, 1);
}

int split(const QCommandLineParser& p, Passwords& passwords)
{
    const QString mode = choice_option(p, QStringLiteral("mode"), {QStringLiteral("each"), QStringLiteral("every"), QStringLiteral("ranges")});
    const int every = int_option(p, QStringLiteral("every"), PAGES_PER_FILE);
    const fs::path src = to_path(need_positional(p, 1, 1, "PDF").front());
    if (mode == QLatin1StringView("ranges") && p.value(QStringLiteral("groups")).trimmed().isEmpty())
        throw UsageError("--mode ranges needs --groups, such as --groups \"1-3;4-6;7\"");
    const fs::path dir = p.isSet(QStringLiteral("out")) ? to_path(p.value(QStringLiteral("out"))) : split_folder(folder_of(src), src);
    const Signatures signatures({src}, passwords);
    PdfNotes notes;
    const auto written = passwords.with_prompts({src}, [&] {
        notes.clear();
        return core::split(src, dir, mode, p.value(QStringLiteral("groups")), every, passwords.for_file(src),
                           progress_bar(), p.isSet(QStringLiteral("keep-password")), &notes);
    });
    if (!written.empty()) {
        passwords.tell_protection(p);
        signatures.tell();
        tell_notes(notes);
    }
    for (const auto& f : written)
        out_path(f);
    return finish(qsizetype(written.size()), std::max<qsizetype>(last_total, qsizetype(written.size())));
}

int pages(const QCommandLineParser& p, Passwords& passwords)
{
    const QStringList args = need_positional(p, 2, 2, "operation and PDF");
    const QString op = args[0];
    if (op != QLatin1StringView("extract") && op != QLatin1StringView("delete") && op != QLatin1StringView("rotate"))
        throw UsageError(("the operation is extract, delete or rotate, not '" + op + "'").toStdString());
    const QString angle_text = choice_option(p, QStringLiteral("angle"), {QStringLiteral("90"), QStringLiteral("180"), QStringLiteral("270")});
    const fs::path src = to_path(args[1]);
    const fs::path target = pdf_out(p.value(QStringLiteral("out")), to_path(folder_of(src)), pages_name(src, op));
    const QString spec = p.value(QStringLiteral("pages"));
    const bool keep = p.isSet(QStringLiteral("keep-password"));
    const Signatures signatures({src}, passwords);
    const fs::path written = passwords.with_prompts({src}, [&] {
        const QString password = passwords.for_file(src);
        if (op == QLatin1StringView("extract"))
            return pick_pages(src, spec, target, password, keep, progress_bar());
        if (op == QLatin1StringView("delete"))
            return delete_pages(src, spec, target, password, keep, progress_bar());
        return rotate_pages(src, spec, angle_text.toInt(), target, password, keep, progress_bar());
    });
    // Stopped before writing, the operation returns no path.
    if (written.empty())
        return finish(0, 1);
    out_path(written);
    passwords.tell_protection(p);
    signatures.tell();
    return finish(1, 1);
}

#ifdef TOVALIN_CLI_TOOLS
int img2pdf(const QCommandLineParser& p, Passwords&)
{
    const QString page = choice_option(p, QStringLiteral("page"), {QStringLiteral("fit"), QStringLiteral("a4")});
    const QStringList given = need_positional(p, 1, -1, "IMAGE");
    // A picture named twice is placed twice, as asked; a folder gives each
    // of its pictures once.
    QStringList files;
    for (const QString& g : given)
        files += image_files({g});
    if (files.isEmpty()) {
        err(nothing_found(given));
        return 1;
    }
    std::vector<fs::path> paths;
    for (const QString& f : files)
        paths.push_back(to_path(f));
    const fs::path target = pdf_out(p.value(QStringLiteral("out")), to_path(folder_of(paths.front())), QStringLiteral("images.pdf"));
    LeftOut left_out;
    const fs::path written = images_to_pdf(paths, target, page, progress_bar(), &left_out);
    // Stopped before writing, it returns no path.
    if (!written.empty())
        out_path(written);
    clear_bar();
    for (const auto& [file, error] : left_out)
        err(tr("picture_left_out", {{"n", to_qstring(file.filename())}, {"d", failure_text(error)}}));
    return finish(written.empty() ? 0 : 1, 1, left_out.empty() ? 0 : 1);
}

int pdf2img(const QCommandLineParser& p, Passwords& passwords)
{
    const QString fmt = choice_option(p, QStringLiteral("format"), {QStringLiteral("png"), QStringLiteral("jpg")});
    const int dpi = int_option(p, QStringLiteral("dpi"), RENDER_DPI);
    const fs::path src = to_path(need_positional(p, 1, 1, "PDF").front());
    const fs::path dir = p.isSet(QStringLiteral("out")) ? to_path(p.value(QStringLiteral("out"))) : images_folder(folder_of(src), src);
    const auto written = passwords.with_prompts({src}, [&] {
        return pdf_to_images(src, dir, fmt, dpi, p.value(QStringLiteral("pages")), passwords.for_file(src),
                             progress_bar());
    });
    for (const auto& f : written)
        out_path(f);
    return finish(qsizetype(written.size()), std::max<qsizetype>(last_total, qsizetype(written.size())));
}

#endif
// The page numbers a page-range text holds may be typed in any script, so
// this reads the shape only: digits, dashes, commas and spaces, or a word
// for every page. Whether the pages exist is parse_ranges' to say.
bool looks_like_range(const QString& text)
{
    const QString t = text.trimmed();
    if (t == u"all" || t == u"*" || t == u"الكل" || t == u"tout")
        return true;
    bool digit = false;
    for (const QChar c : t) {
        if (c.isDigit())
            digit = true;
        else if (c != u'-' && c != u',' && c != QChar(0x060C) && !c.isSpace())
            return false;
    }
    return digit;
}

// One item of an arrange command: a file's pages (all when `pages` is
// empty) or a blank page, turned by `turn`.
struct Item
{
    QString text;  // as typed, for messages
    bool blank = false;
    fs::path file;
    QString pages;
    int turn = 0;
};

// FILE[:PAGES][@ANGLE] or blank[@ANGLE]. A path may hold ':' itself (a
// Windows drive): what follows the last one is pages only when it reads as
// a page range, or when a file has the name before it and none the whole
// name (so that a bad range is told as one, and a missing "C:\\x.pdf" by
// its own name).
Item parse_item(const QString& text)
{
    Item item;
    item.text = text;
    QString rest = text;
    static const QRegularExpression angle(QStringLiteral("@([+-]?[0-9]+)$"));
    if (const auto m = angle.match(rest); m.hasMatch()) {
        const int a = m.captured(1).toInt();
        if (a != 90 && a != 180 && a != 270 && a != -90)
            throw UsageError(("'" + text + "': the angle is 90, 180, 270 or -90, not " + m.captured(1)).toStdString());
        item.turn = a;
        rest.chop(m.capturedLength());
    }
    if (rest == u"blank") {
        item.blank = true;
        return item;
    }
    if (rest.isEmpty())
        throw UsageError(("'" + text + "' names no file").toStdString());
    const qsizetype colon = rest.lastIndexOf(u':');
    if (colon > 0) {
        const QString pages = rest.mid(colon + 1);
        if (looks_like_range(pages) || (!QFileInfo::exists(rest) && QFileInfo::exists(rest.left(colon)))) {
            item.pages = pages;
            rest.truncate(colon);
        }
    }
    item.file = to_path(rest);
    return item;
}

// The 0-based pages of an item's page-range text in a document of `n`
// pages: as parse_ranges reads it, and a range may also run backwards
// ("10-1"), for pages in reverse order.
std::vector<int> item_pages(const QString& spec, int n)
{
    static const QRegularExpression backwards(QStringLiteral("^\\s*(\\d+)\\s*-\\s*(\\d+)\\s*$"));
    const auto number = [](const QString& digits) {
        long long v = 0;
        for (const QChar c : digits)
            v = std::min(v * 10 + c.digitValue(), 1'000'000'000'000LL);
        return v;
    };
    QString text = spec;
    text.replace(QChar(0x060C), u',');
    const QStringList pieces = text.split(u',', Qt::SkipEmptyParts);
    if (pieces.isEmpty() || !looks_like_range(text))
        return parse_ranges(spec, n);
    std::vector<int> pages;
    for (const QString& piece : pieces) {
        std::vector<int> some;
        const auto m = backwards.match(piece);
        if (m.hasMatch() && number(m.captured(1)) > number(m.captured(2))) {
            some = parse_ranges(m.captured(2) + u'-' + m.captured(1), n);
            std::reverse(some.begin(), some.end());
        } else {
            some = parse_ranges(piece, n);
        }
        pages.insert(pages.end(), some.begin(), some.end());
    }
    return pages;
}

// The number of pages of `path`, read from its page tree alone: opening the
// whole document costs ten times as much on a long one, and arrange opens
// it anyway.
int tree_count(const fs::path& path, const QString& password)
{
    const Progress stop = progress_bar();
    return int(page_rotations(path, password, &stop).size());
}

// Counts each source's pages, then checks every page range against them.
// A page that does not exist names its item.
std::vector<PlacedPage> place(const std::vector<Item>& items, const std::vector<fs::path>& sources,
                              Passwords& passwords)
{
    std::vector<int> counts;
    for (const fs::path& f : sources)
        counts.push_back(tree_count(f, passwords.for_file(f)));
    std::vector<PlacedPage> placed;
    for (const Item& item : items) {
        if (item.blank) {
            placed.push_back({-1, 0, item.turn});
            continue;
        }
        const int s = int(std::find(sources.begin(), sources.end(), item.file) - sources.begin());
        std::vector<int> pages;
        try {
            pages = item_pages(item.pages, counts[std::size_t(s)]);
        } catch (const PdfProblem& p) {
            if (p.code != PdfCode::range)
                throw;
            throw PdfProblem(PdfCode::range, item.text);
        }
        for (int page : pages)
            placed.push_back({s, page, item.turn});
    }
    return placed;
}

int arrange(const QCommandLineParser& p, Passwords& passwords)
{
    if (!p.isSet(QStringLiteral("out")))
        throw UsageError("arrange needs --out FILE");
    const QStringList args = need_positional(p, 1, -1, "ITEM");
    std::vector<Item> items;
    std::vector<fs::path> sources;
    for (const QString& a : args) {
        items.push_back(parse_item(a));
        const Item& item = items.back();
        if (!item.blank && std::find(sources.begin(), sources.end(), item.file) == sources.end())
            sources.push_back(item.file);
    }
    if (sources.empty())
        throw UsageError("arrange needs at least one FILE besides blank pages");
    const fs::path target = pdf_out(p.value(QStringLiteral("out")), {}, QStringLiteral("arranged.pdf"));
    PdfNotes notes;
    const Signatures signatures(sources, passwords);
    const fs::path written = passwords.with_prompts(sources, [&] {
        notes.clear();
        std::vector<PlacedPage> placed;
        try {
            placed = place(items, sources, passwords);
        } catch (const Stopped&) {
            return fs::path();
        }
        std::map<fs::path, QString> pw;
        for (const fs::path& f : sources)
            pw[f] = passwords.for_file(f);
        return core::arrange(sources, placed, target, pw, progress_bar(), p.isSet(QStringLiteral("keep-password")), &notes);
    });
    if (!written.empty()) {
        passwords.tell_protection(p);
        signatures.tell();
        tell_notes(notes);
        out_path(written);
    }
    return finish(written.empty() ? 0 : 1, 1);
}

int interleave(const QCommandLineParser& p, Passwords& passwords)
{
    const QStringList args = need_positional(p, 2, 2, "FRONTS and BACKS");
    const std::vector<fs::path> sources{to_path(args[0]), to_path(args[1])};
    const fs::path target = pdf_out(p.value(QStringLiteral("out")), to_path(folder_of(sources[0])),
                                    pages_name(sources[0], QStringLiteral("interleaved")));
    PdfNotes notes;
    const Signatures signatures(sources, passwords);
    const fs::path written = passwords.with_prompts(sources, [&] {
        notes.clear();
        std::map<fs::path, QString> pw;
        for (const fs::path& f : sources)
            pw[f] = passwords.for_file(f);
        const std::vector<PlacedPage> order =
            interleave_order(tree_count(sources[0], pw[sources[0]]), tree_count(sources[1], pw[sources[1]]),
                             p.isSet(QStringLiteral("reverse-backs")));
        return core::arrange(sources, order, target, pw, progress_bar(), p.isSet(QStringLiteral("keep-password")), &notes);
    });
    if (!written.empty()) {
        passwords.tell_protection(p);
        signatures.tell();
        tell_notes(notes);
        out_path(written);
    }
    return finish(written.empty() ? 0 : 1, 1);
}

#ifdef TOVALIN_CLI_TOOLS
// The decimal number `text` stands for, with a decimal point or comma, in
// digits of any script; none when it is not one.
std::optional<double> decimal_value(const QString& text)
{
    QString number;
    for (const QChar c : text.trimmed()) {
        if (c.digitValue() >= 0)
            number += QChar(u'0' + c.digitValue());
        else if (c == u',' || c == QChar(0x066B))
            number += u'.';
        else
            number += c;  // a sign or a point; anything else is refused
    }
    bool ok = false;
    const double v = number.toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// A percentage: a number from 0 to 100 (see decimal_value).
double percent_option(const QCommandLineParser& p, const QString& name, double fallback)
{
    if (!p.isSet(name))
        return fallback;
    const std::optional<double> v = decimal_value(p.value(name));
    if (!v || !(*v >= 0 && *v <= 100))
        throw UsageError(("--" + name + " takes a percentage from 0 to 100, such as 0.5, not '" + p.value(name) + "'").toStdString());
    return *v;
}

// Lists the blank pages (standard output: their numbers as one range text,
// nothing when there are none), or with --remove writes the document
// without them.
int blank_pages(const QCommandLineParser& p, Passwords& passwords)
{
    const double threshold = percent_option(p, QStringLiteral("threshold"), BLANK_INK_PERCENT);
    const fs::path src = to_path(need_positional(p, 1, 1, "PDF").front());
    const bool remove = p.isSet(QStringLiteral("remove"));
    if (!remove && p.isSet(QStringLiteral("out")))
        throw UsageError("--out goes with --remove");
    const std::vector<double> ink =
        passwords.with_prompts({src}, [&] { return page_ink(src, passwords.for_file(src), progress_bar()); });
    clear_bar();
    if (interrupted) {
        err(tr("stopped_measuring"));
        return INTERRUPTED;
    }
    std::vector<int> blank;
    for (std::size_t i = 0; i < ink.size(); ++i)
        if (ink[i] < threshold)
            blank.push_back(int(i));
    const qsizetype total = qsizetype(ink.size());
    const QString list = ranges_text(blank);
    if (blank.empty()) {
        err(trn("blank_none", total, {{"total", total}}));
        return 0;
    }
    if (!remove) {
        std::cout << list.toStdString() << '\n';
        err(trn("blank_found", qsizetype(blank.size()), {{"n", qsizetype(blank.size())}, {"total", total}, {"pages", ltr(list)}}));
        return 0;
    }
    if (qsizetype(blank.size()) == total) {
        err(tr("all_blank"));
        return 1;
    }
    const fs::path target = pdf_out(p.value(QStringLiteral("out")), to_path(folder_of(src)),
                                    pages_name(src, QStringLiteral("no_blanks")));
    const Signatures signatures({src}, passwords);
    const fs::path written = passwords.with_prompts({src}, [&] {
        return delete_pages(src, list, target, passwords.for_file(src), p.isSet(QStringLiteral("keep-password")),
                            progress_bar());
    });
    if (written.empty())
        return finish(0, 1);
    passwords.tell_protection(p);
    signatures.tell();
    out_path(written);
    err(trn("blank_found", qsizetype(blank.size()), {{"n", qsizetype(blank.size())}, {"total", total}, {"pages", ltr(list)}}));
    return finish(1, 1);
}

// A size in bytes: a number, with a decimal point or comma, in digits of any
// script, then KB or MB (1024-based, as sizes are shown; K and M do too,
// any case); a bare number is kilobytes. 0: none.
qint64 size_option(const QCommandLineParser& p, const QString& name)
{
    if (!p.isSet(name))
        return 0;
    const QString text = p.value(name).trimmed();
    QString number;
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.digitValue() >= 0)
            number += QChar(u'0' + c.digitValue());
        else if (c == u'.' || c == u',' || c == QChar(0x066B))
            number += u'.';
        else
            break;
    }
    const QString unit = text.mid(i).trimmed().toUpper();
    bool ok = false;
    const double v = number.toDouble(&ok);
    qint64 scale = 0;
    if (unit.isEmpty() || unit == u"K" || unit == u"KB")
        scale = 1024;
    else if (unit == u"M" || unit == u"MB")
        scale = 1024 * 1024;
    if (!ok || scale == 0 || !(v >= 0) || v > 1e6)
        throw UsageError(("--" + name + " takes a size such as 5MB or 800KB, not '" + p.value(name) + "'").toStdString());
    return qint64(std::llround(v * double(scale)));
}

// Prints the path written and the sizes. Exit status 1 when nothing was
// written (no copy would be worth it) or when the target size was not
// reached (the smallest copy is written all the same).
int compress(const QCommandLineParser& p, Passwords& passwords)
{
    const QString level = p.isSet(QStringLiteral("level"))
                              ? choice_option(p, QStringLiteral("level"), COMPRESS_LEVELS)
                              : QStringLiteral("balanced");
    const qint64 max_bytes = size_option(p, QStringLiteral("max-size"));
    const fs::path src = to_path(need_positional(p, 1, 1, "PDF").front());
    const fs::path target = pdf_out(p.value(QStringLiteral("out")), to_path(folder_of(src)), compressed_name(src));
    const Signatures signatures({src}, passwords);
    const CompressResult result = passwords.with_prompts(
        {src}, [&] {
            return compress_pdf(src, target, level, passwords.for_file(src), progress_bar(),
                                p.isSet(QStringLiteral("keep-password")), max_bytes);
        });
    if (!result.out.empty()) {
        out_path(result.out);
        passwords.tell_protection(p);
    }
    std::cout.flush();
    clear_bar();
    if (!result.out.empty())
        signatures.tell();
    err(compress_summary(result, false));
    if (interrupted)
        return INTERRUPTED;
    return result.out.empty() || result.target_missed ? 1 : 0;
}

// A decimal number from `low` to `high` (see decimal_value).
double number_option(const QCommandLineParser& p, const QString& name, double fallback, double low, double high)
{
    if (!p.isSet(name))
        return fallback;
    const std::optional<double> v = decimal_value(p.value(name));
    if (!v || !(*v >= low && *v <= high))
        throw UsageError(QStringLiteral("--%1 takes a number from %2 to %3, not '%4'")
                             .arg(name)
                             .arg(low)
                             .arg(high)
                             .arg(p.value(name))
                             .toStdString());
    return *v;
}

// Page numbers (--numbers FORMAT) or a text stamp (--text TEXT) on the
// pages of --pages, written as <stem>_numbered.pdf or <stem>_stamped.pdf.
int stamp(const QCommandLineParser& p, Passwords& passwords)
{
    const bool numbers = p.isSet(QStringLiteral("numbers"));
    if (numbers == p.isSet(QStringLiteral("text")))
        throw UsageError("give either --numbers FORMAT or --text TEXT");
    StampOptions o;
    o.kind = numbers ? StampOptions::Kind::numbers : StampOptions::Kind::text;
    if (numbers)
        o.format = p.value(QStringLiteral("numbers"));
    else
        o.text = p.value(QStringLiteral("text"));
    if (!numbers && o.text.trimmed().isEmpty())
        throw UsageError("--text needs some text");
    o.digits = choice_option(p, QStringLiteral("digits"), {QStringLiteral("western"), QStringLiteral("arabic")}) ==
                       QLatin1StringView("arabic")
                   ? StampOptions::Digits::arabic_indic
                   : StampOptions::Digits::western;
    o.first = int_option(p, QStringLiteral("first"), 1, 0, 1000000);
    o.pages = p.value(QStringLiteral("pages"));
    static const QStringList POSITIONS = {QStringLiteral("top-start"),    QStringLiteral("top-centre"),
                                          QStringLiteral("top-end"),      QStringLiteral("bottom-start"),
                                          QStringLiteral("bottom-centre"), QStringLiteral("bottom-end"),
                                          QStringLiteral("middle")};
    o.position = numbers ? StampPosition::bottom_centre : StampPosition::middle;
    if (p.isSet(QStringLiteral("position"))) {
        QString where = p.value(QStringLiteral("position"));
        where.replace(QStringLiteral("center"), QStringLiteral("centre"));
        const qsizetype i = POSITIONS.indexOf(where);
        if (i < 0)
            throw UsageError(("--position takes " + POSITIONS.join(u'|') + ", not '" + p.value(QStringLiteral("position")) + "'").toStdString());
        o.position = StampPosition(i);
    }
    o.margin = number_option(p, QStringLiteral("margin"), 28, 0, 10000);
    o.font_size = number_option(p, QStringLiteral("size"), numbers ? 12 : 48, 1, 1000);
    if (p.isSet(QStringLiteral("colour"))) {
        QString hex = p.value(QStringLiteral("colour")).trimmed();
        if (hex.startsWith(u'#'))
            hex.remove(0, 1);
        bool ok = false;
        const uint rgb = hex.toUInt(&ok, 16);
        if (!ok || hex.size() != 6)
            throw UsageError(("--colour takes RRGGBB in hexadecimal, such as 808080, not '" + p.value(QStringLiteral("colour")) + "'").toStdString());
        o.colour = rgb;
    }
    o.opacity = number_option(p, QStringLiteral("opacity"), 1, 0, 1);
    o.rotation = number_option(p, QStringLiteral("rotate"), 0, -360, 360);
    o.behind = p.isSet(QStringLiteral("behind"));
    o.font_dir = to_path(resource("assets", "fonts"));

    const fs::path src = to_path(need_positional(p, 1, 1, "PDF").front());
    const fs::path target = pdf_out(p.value(QStringLiteral("out")), to_path(folder_of(src)), stamp_name(src, numbers));
    const Signatures signatures({src}, passwords);
    const fs::path written = passwords.with_prompts({src}, [&] {
        return stamp_pdf(src, o, target, passwords.for_file(src), progress_bar(), p.isSet(QStringLiteral("keep-password")));
    });
    // Stopped before writing, it returns no path.
    if (written.empty())
        return finish(0, 1);
    passwords.tell_protection(p);
    signatures.tell();
    out_path(written);
    clear_bar();
    err(trn("stamp_done", last_total, {{"n", last_total}}));
    return finish(1, 1);
}

#endif
// One command of the tool, declared once: the usage text, --help, the
// unknown-command error, the options the parser takes and the dispatch all
// come from COMMANDS.
struct Command
{
    // An option the command takes: a flag, or one that takes a value
    // (`value` names it).
    struct Option
    {
        const char* name;
        const char* value = nullptr;
    };

    const char* name;
    // Its lines in the usage text, after the command's name; the first is
    // on the name's line, the others under it.
    std::vector<const char*> usage;
    std::vector<Option> options;
    // Null for a command the module runs.
    int (*run)(const QCommandLineParser&, Passwords&);
    // Whether it works on pictures (the image library starts only then),
    // and whether it renders pages (Qt Pdf renders only inside a GUI
    // application).
    bool pictures = true;
    bool renders = false;
};

// The commands that need the image library or Qt's GUI module run in the
// module that has them (TOOL is null in the executable).
#ifdef TOVALIN_CLI_TOOLS
#define TOOL(run) run
#else
#define TOOL(run) nullptr
#endif

const std::vector<Command> COMMANDS = {
    {"images",
     {"[--format keep|jpg|png|webp|avif|jxl] [--quality N] [--max-width N] [--max-height N]",
      "[--percent N] [--metadata remove|location|keep] [--keep-metadata] [--max-size KB]",
      "[--never-larger] [--min-saving PERCENT] [--suffix TEXT] [--new-dates]", "[--out DIR [--flatten]] PATH..."},
     {{"format", "FORMAT"},
      {"quality", "N"},
      {"max-width", "N"},
      {"max-height", "N"},
      {"percent", "N"},
      {"metadata", "WHAT"},
      {"keep-metadata"},
      {"max-size", "KB"},
      {"never-larger"},
      {"min-saving", "PERCENT"},
      {"suffix", "TEXT"},
      {"new-dates"},
      {"flatten"},
      {"out", "DIR"}},
     TOOL(images)},
    {"merge",
     {"[--out FILE] [--password-stdin] [--keep-password] PDF..."},
     {{"out", "FILE"}, {"password-stdin"}, {"keep-password"}},
     merge,
     false},
    {"split",
     {"[--mode each|every|ranges] [--every N] [--groups SPEC] [--out DIR] [--password-stdin]", "[--keep-password] PDF"},
     {{"mode", "MODE"}, {"every", "N"}, {"groups", "SPEC"}, {"out", "DIR"}, {"password-stdin"}, {"keep-password"}},
     split,
     false},
    {"pages",
     {"extract|delete|rotate [--pages SPEC] [--angle 90|180|270] [--out FILE] [--password-stdin]",
      "[--keep-password] PDF"},
     {{"pages", "SPEC"}, {"angle", "ANGLE"}, {"out", "FILE"}, {"password-stdin"}, {"keep-password"}},
     pages,
     false},
    {"arrange",
     {"--out FILE [--password-stdin] [--keep-password] ITEM...",
      "ITEM: FILE[:PAGES][@ANGLE] (PAGES may run backwards: 9-1; ANGLE 90|180|270|-90)",
      "or blank[@ANGLE] (an empty page of its neighbour's size)"},
     {{"out", "FILE"}, {"password-stdin"}, {"keep-password"}},
     arrange,
     false},
    {"interleave",
     {"[--reverse-backs] [--out FILE] [--password-stdin] [--keep-password] FRONTS BACKS"},
     {{"reverse-backs"}, {"out", "FILE"}, {"password-stdin"}, {"keep-password"}},
     interleave,
     false},
    {"blank-pages",
     {"[--threshold PERCENT] [--remove] [--out FILE] [--password-stdin] [--keep-password] PDF"},
     {{"threshold", "PERCENT"}, {"remove"}, {"out", "FILE"}, {"password-stdin"}, {"keep-password"}},
     TOOL(blank_pages),
     false,
     true},
    {"stamp",
     {"--numbers FORMAT | --text TEXT [--pages SPEC] [--position WHERE] [--digits western|arabic]",
      "[--first N] [--size PT] [--margin PT] [--colour RRGGBB] [--opacity 0-1] [--rotate DEG]",
      "[--behind] [--out FILE] [--password-stdin] [--keep-password] PDF",
      "FORMAT: text with {n} (the page's number) and {total} (the last number), such as",
      "\"Page {n} of {total}\"; WHERE: top-start|top-centre|top-end|bottom-start|bottom-centre|",
      "bottom-end|middle (start and end follow the text's direction; numbers go bottom-centre",
      "and text in the middle unless told); --size 12 for numbers, 48 for text; --rotate turns",
      "counter-clockwise in degrees; --behind draws under the page's content"},
     {{"numbers", "FORMAT"},
      {"text", "TEXT"},
      {"pages", "SPEC"},
      {"position", "WHERE"},
      {"digits", "DIGITS"},
      {"first", "N"},
      {"size", "PT"},
      {"margin", "PT"},
      {"colour", "RRGGBB"},
      {"opacity", "OPACITY"},
      {"rotate", "DEG"},
      {"behind"},
      {"out", "FILE"},
      {"password-stdin"},
      {"keep-password"}},
     TOOL(stamp),
     false,
     true},
    {"img2pdf", {"[--page fit|a4] [--out FILE] IMAGE..."}, {{"page", "PAGE"}, {"out", "FILE"}}, TOOL(img2pdf)},
    {"pdf2img",
     {"[--format png|jpg] [--dpi N] [--pages SPEC] [--out DIR] [--password-stdin] PDF"},
     {{"format", "FORMAT"}, {"dpi", "N"}, {"pages", "SPEC"}, {"out", "DIR"}, {"password-stdin"}},
     TOOL(pdf2img),
     true,
     true},
    {"compress",
     {"[--level lossless|balanced|strong] [--max-size SIZE] [--out FILE] [--password-stdin]", "[--keep-password] PDF"},
     {{"level", "LEVEL"}, {"max-size", "SIZE"}, {"out", "FILE"}, {"password-stdin"}, {"keep-password"}},
     TOOL(compress)},
};

// Where the usage lines after a command's name begin: one column for all
// commands, past the longer names.
constexpr std::size_t USAGE_COLUMN = 19;

// A command's usage lines.
std::string usage_of(const Command& c)
{
    std::string out;
    for (const char* line : c.usage) {
        if (out.empty()) {
            out = "tovalin-cli " + std::string(c.name);
            out.resize(std::max(out.size() + 1, USAGE_COLUMN), ' ');
        } else {
            out += std::string(USAGE_COLUMN, ' ');
        }
        out += line;
        out += '\n';
    }
    return out;
}

// The whole usage: every command's lines, then what every command takes.
std::string usage_text()
{
    std::string out;
    for (const Command& c : COMMANDS)
        out += usage_of(c);
    return out + "tovalin-cli --help | --version\n"
                 "Every command takes -0 (--null): the names written end in a NUL byte instead of a newline.\n";
}

const Command* find_command(const QString& name)
{
    const auto it = std::find_if(COMMANDS.begin(), COMMANDS.end(),
                                 [&](const Command& c) { return name == QLatin1StringView(c.name); });
    return it == COMMANDS.end() ? nullptr : &*it;
}

// The options of `c`, and --help and -0/--null, which every command takes.
void add_options(QCommandLineParser& p, const Command& c)
{
    p.addOption(QCommandLineOption(QStringLiteral("help")));
    p.addOption(QCommandLineOption(QStringList{QStringLiteral("0"), QStringLiteral("null")}));
    for (const Command::Option& o : c.options) {
        if (o.value)
            p.addOption(QCommandLineOption(QString::fromLatin1(o.name), QString(), QString::fromLatin1(o.value)));
        else
            p.addOption(QCommandLineOption(QString::fromLatin1(o.name)));
    }
}

#ifndef TOVALIN_CLI_TOOLS
// Runs the whole tool from the module beside the executable, which the
// commands on pictures and rendered pages need (they load the image library
// and Qt's GUI module, which the page commands do without).
int run_in_module(int argc, char** argv)
{
    QLibrary module(to_qstring(platform::own_executable().parent_path() / "lib" / "tovalin-tools"));
    using Run = int (*)(int, char**, const std::atomic<bool>*);
    const auto run = reinterpret_cast<Run>(module.resolve("tovalin_tools_run"));
    if (!run) {
        std::cerr << "tovalin-cli: the tool's module cannot be loaded: " << module.errorString().toStdString() << '\n';
        return 1;
    }
    return run(argc, argv, &interrupted);
}
#endif

}  // namespace

int run(int argc, char** argv, const std::atomic<bool>* interrupted_before)
{
    // Standard error holds this tool's own progress, summary and errors:
    // the libraries' diagnostics (such as Qt's notes about the platform)
    // are dropped, and only a fatal one still ends the program.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtFatalMsg) {
            std::cerr << text.toStdString() << std::endl;
            std::abort();
        }
    });
    // From here on an interrupt only asks the running command to stop: the
    // file being written is finished and no temporary file stays behind.
    platform::stop_on_interrupt(interrupted);
    // An interrupt that came before, while the executable loaded this
    // module, was heard there; interrupts are heard here only from now on.
    if (interrupted_before && interrupted_before->load())
        interrupted = true;
    // One command a run: what it opened goes with the process.
    core::free_documents_at_exit();
    QStringList args;
    for (const std::string& arg : platform::utf8_arguments(argc, argv))
        args << QString::fromStdString(arg);
    set_lang("en");

    const QString name = args.value(1);
    if (name.isEmpty()) {
        std::cerr << usage_text();
        return 2;
    }
    if (name == QLatin1StringView("--help") || name == QLatin1StringView("-h")) {
        std::cout << usage_text();
        return 0;
    }
    if (name == QLatin1StringView("--version")) {
        std::cout << "tovalin-cli 1.0.0\n";
        return 0;
    }
#ifndef TOVALIN_CLI_TOOLS
    // A page-drawing worker of a command run from the module.
    if (name == QLatin1StringView("--render-worker"))
        return run_in_module(argc, argv);
#endif
    const Command* command = find_command(name);
    if (!command) {
        std::cerr << "tovalin-cli: unknown command '" << name.toStdString() << "'\n" << usage_text();
        return 2;
    }
#ifndef TOVALIN_CLI_TOOLS
    if (!command->run)
        return run_in_module(argc, argv);
#endif

    int qt_argc = 1;
    std::unique_ptr<QCoreApplication> app;
#ifdef TOVALIN_CLI_TOOLS
    // Qt Pdf renders only inside a GUI application; no window is made, so
    // the offscreen platform serves with or without a display.
    if (command->renders) {
        platform::reuse_page_buffers();
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(qt_argc, argv);
    }
    // The image library starts its threads and buffers only for the
    // commands that work on pictures; the page commands never touch one.
    if (command->pictures)
        init_images(argv[0]);
#endif
    if (!app)
        app = std::make_unique<QCoreApplication>(qt_argc, argv);

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    add_options(parser, *command);
    QStringList rest = args.mid(2);
    rest.prepend(args[0]);
    try {
        if (!parser.parse(rest))
            throw UsageError(parser.errorText().toStdString());
        if (parser.isSet(QStringLiteral("help"))) {
            std::cout << usage_of(*command);
            return 0;
        }
        if (parser.isSet(QStringLiteral("null")))
            end_of_name = '\0';
        Passwords passwords;
        passwords.from_stdin = parser.optionNames().contains(QStringLiteral("password-stdin"));
        return command->run(parser, passwords);
    } catch (const UsageError& e) {
        std::cerr << "tovalin-cli " << command->name << ": " << e.what() << '\n' << usage_of(*command);
        return 2;
    } catch (const PartlyDone& p) {
        // The files completed before the failure are listed like any output.
        for (const fs::path& f : p.written)
            out_path(f);
        std::cout.flush();
        clear_bar();
        err_failure(p.cause);
        err(tr("written_before", {{"n", qsizetype(p.written.size())}}));
        return interrupted ? INTERRUPTED : 1;
    } catch (...) {
        std::cout.flush();
        clear_bar();
        err_failure(std::current_exception());
        return interrupted ? INTERRUPTED : 1;
    }
}

}  // namespace tovalin::cli
