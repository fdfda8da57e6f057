#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <filesystem>
#include <vector>

// The texts for failures, in the current language, shared by the window's
// tabs and the command-line tool.
namespace tovalin {

namespace fs = std::filesystem;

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
// on the disk for …"), so is an ImageProblem ("Cannot read …: " and the
// image library's words); a PartlyDone is explained by its cause.
QString explain(std::exception_ptr err, bool isolate = false);
// The files a failed job completed before failing (see core::PartlyDone);
// none for any other failure.
std::vector<fs::path> written_before(std::exception_ptr err);

// The library's own words about a failure that explain names in the
// user's (why a file counts as damaged), for a tooltip or a second line;
// empty when there are none.
QString explain_detail(std::exception_ptr err);
// The reason for one file's failure in a failure line ("name: reason"): a
// FileProblem or an ImageProblem in the user's words, as explain gives it;
// any other failure's own text.
QString failure_text(std::exception_ptr err, bool isolate = false);

}  // namespace tovalin
