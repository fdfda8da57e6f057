#pragma once

#include <QString>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tovalin::core {

// The failures the user can act on, by kind; each code has its words in
// the interface (one switch, without a default, so that a code without
// words does not compile) and a stable name (see name()).
//   password  the document needs a password, or refused the one given
//   broken    the document is damaged, or not a PDF this program reads
//   range     a page range that does not read
//   empty     nothing to write (no pages, or every page removed)
//   crashed   the page renderer stopped on some pages
enum class PdfCode { password, broken, range, empty, crashed };
//   disk_full   no space left, or the user's quota
//   too_large   more than the file system takes in one file
//   unreadable  the system would not let the job read it
//   unwritable  the system would not let the job write it
//   folder      a folder that cannot be made
enum class FileCode { disk_full, too_large, unreadable, unwritable, folder };
//   unreadable     the picture cannot be decoded: damaged, cut short, too
//                  large, of a format not read
//   unconvertible  it was read, but the output cannot be made
enum class ImageCode { unreadable, unconvertible };

// The code's stable name, as in the comments above ("password", "disk_full",
// ...): what a worker process sends and the self-test prints.
const char* name(PdfCode code);
const char* name(FileCode code);
const char* name(ImageCode code);
// The PDF code of `name`; false when there is none.
bool pdf_code(std::string_view name, PdfCode& code);

// A PDF failure the user can act on. The message is the detail, or the
// code's name when there is no detail. A `password` problem tells a password
// that was given and refused (`wrong_password`) from one that was needed and
// not given.
class PdfProblem : public std::exception
{
public:
    explicit PdfProblem(PdfCode code, QString detail = {})
        : code(code), detail(std::move(detail)), utf8(message().toStdString())
    {
    }

    QString message() const { return detail.isEmpty() ? QString::fromLatin1(name(code)) : detail; }
    const char* what() const noexcept override { return utf8.c_str(); }

    // A password problem for the file `name`: refused when `given` is
    // true, missing otherwise.
    static PdfProblem password(QString name, bool given)
    {
        PdfProblem p(PdfCode::password, std::move(name));
        p.wrong_password = given;
        return p;
    }

    PdfCode code;
    QString detail;
    bool wrong_password = false;

private:
    std::string utf8;
};

// A file or folder the system would not let the job read or write. `name`
// is what the user knows the file by (an output's final name, never its
// temporary one); `detail` is the system's own words.
class FileProblem : public std::runtime_error
{
public:
    FileProblem(FileCode code, QString name, QString detail = {})
        : std::runtime_error((detail.isEmpty() ? name : name + QStringLiteral(": ") + detail).toStdString()),
          code(code), name(std::move(name)), detail(std::move(detail))
    {
    }

    // The problem for the system's error `ec`, met reading or writing
    // `name`.
    static FileProblem from_error(const std::error_code& ec, const QString& name, bool writing)
    {
        const std::error_condition c = ec.default_error_condition();
        const QString detail = QString::fromLocal8Bit(ec.message());
        if (c == std::errc::no_space_on_device
#ifdef EDQUOT
            || (ec.category() == std::generic_category() && ec.value() == EDQUOT)
#endif
        )
            return FileProblem(FileCode::disk_full, name, detail);
        if (c == std::errc::file_too_large)
            return FileProblem(FileCode::too_large, name, detail);
        return FileProblem(writing ? FileCode::unwritable : FileCode::unreadable, name, detail);
    }

    // The same problem about another name (a temporary file's problem told
    // by the output's name).
    FileProblem renamed(const QString& other) const { return FileProblem(code, other, detail); }

    QString message() const { return QString::fromUtf8(what()); }

    FileCode code;
    QString name;
    QString detail;
};

// A picture the image engine cannot read or convert. `name` is the file as
// the user knows it, `detail` the reason: the image library's own words, or
// the engine's. what() stays the whole English line, "<Cannot read|Cannot
// convert> <path>: <detail>", for logs.
class ImageProblem : public std::runtime_error
{
public:
    ImageProblem(ImageCode code, const std::string& line, QString name, QString detail)
        : std::runtime_error(line), code(code), name(std::move(name)), detail(std::move(detail))
    {
    }

    ImageCode code;
    QString name;
    QString detail;
};

// Thrown inside a unit of work (a file being written) when a stop was
// asked: the unit is abandoned, its temporary file removed. Engines catch
// it where their units meet and end with what they completed.
class Stopped : public std::exception
{
public:
    const char* what() const noexcept override { return "stopped"; }
};

// A job that wrote some files and then failed: the files in `written` are
// complete and stay; `cause` is the failure.
class PartlyDone : public std::exception
{
public:
    PartlyDone(std::vector<std::filesystem::path> written, std::exception_ptr cause)
        : written(std::move(written)), cause(cause)
    {
        try {
            std::rethrow_exception(cause);
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
            text = "failed";
        }
    }
    const char* what() const noexcept override { return text.c_str(); }

    std::vector<std::filesystem::path> written;
    std::exception_ptr cause;

private:
    std::string text;
};

}  // namespace tovalin::core
