#pragma once

#include "core/paths.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <vector>

// Rules shared by the window's tabs and the command-line tool: output names,
// the folder walk of file lists, and the texts for failures.
namespace tovalin {

namespace fs = std::filesystem;

// An output PDF name as typed: trimmed, `fallback` when empty, with ".pdf"
// appended unless it already ends in ".pdf" in any letter case.
QString pdf_name(const QString& typed, const QString& fallback);

// Whether `name` can be used as an output file's name as it stands: it
// holds no folder separator ("/" or "\\", on every system, so that a name
// means the same everywhere) and is not "." or "..". A name that fails would
// write outside the chosen folder or create folders.
bool plain_file_name(const QString& name);

// "<dir>/<stem>_split" and "<dir>/<stem>_images" for the source `src`, or
// the name unique_path gives when that is taken ("<stem>_split (1)"), so
// that a new run never writes among an earlier run's files.
fs::path split_folder(const QString& dir, const fs::path& src);
fs::path images_folder(const QString& dir, const fs::path& src);
// "<stem>_<op>.pdf", the default name of the Pages tool's output.
QString pages_name(const fs::path& src, const QString& op);
// "<stem>_compressed.pdf", the default name of a compressed copy.
QString compressed_name(const fs::path& src);

// Appends to `out` the accepted paths of `paths`: files as given, folders
// walked top-down (each folder's own files sorted by name in plain character
// order, then its sub-folders in the order the file system lists them;
// links to folders are not followed). A path already in `have` is skipped;
// every path added goes into `have`.
//
// Inside the walked folders, the paths `skip` takes (the path, and whether
// it is a folder) are left out, a folder with all it holds, and counted in
// `skipped` when given.
void collect_files(const QStringList& paths, const std::function<bool(const QString&)>& accept, QStringList& out,
                   QSet<QString>& have, const std::function<bool(const QString&, bool)>& skip = {},
                   int* skipped = nullptr);

// Whether `path`, met in a folder walk, is this program's earlier output:
// a folder "<name>_split" or "<name>_images" (also "… (2)" and so on), the
// folder `out_dir` when given, or a file whose name without its extension
// ends in `suffix` when that is not empty. Walks leave these out, so that
// a second run does not process the first run's results.
bool earlier_output(const QString& path, bool folder, const QString& suffix, const QString& out_dir = {});

// The status text for a job's failure, in the current language: the error
// text of a PdfProblem's code ("err_wrong_password" for a password that was
// given and refused), or the general error text with the message. For the
// window (`isolate`), the detail or message is isolated as left-to-right
// text (see ltr); a terminal gets it plain.
// Why the file walk of `paths` found nothing to work on, in the current
// language: a folder that cannot be read (with the system's reason), a
// folder without pictures, or "Add files first." when no folder was given.
QString nothing_found(const QStringList& paths, bool isolate = false);

// A FileProblem is told in the user's words (a full disk: "Not enough space
// on the disk for …"); a PartlyDone is explained by its cause.
QString explain(std::exception_ptr err, bool isolate = false);
// The files a failed job completed before failing (see core::PartlyDone);
// none for any other failure.
std::vector<fs::path> written_before(std::exception_ptr err);

// The library's own words about a failure that explain names in the
// user's (why a file counts as damaged), for a tooltip or a second line;
// empty when there are none.
QString explain_detail(std::exception_ptr err);
// The reason for one file's failure in a failure line ("name: reason"): a
// FileProblem in the user's words, as explain gives it; any other failure's
// own text.
QString failure_text(std::exception_ptr err, bool isolate = false);

}  // namespace tovalin
