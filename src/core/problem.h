#pragma once

#include <QString>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tovalin::core {

// A PDF failure the user can act on. `code` is "password", "broken", "range"
// or "empty"; the interface picks its text by "err_" + code. The message is
// the detail, or the code when there is no detail. A "password" problem
// tells a password that was given and refused (`wrong_password`) from one
// that was needed and not given.
class PdfProblem : public std::exception
{
public:
    explicit PdfProblem(std::string code, QString detail = {})
        : code(std::move(code)), detail(std::move(detail)), utf8(message().toStdString())
    {
    }

    QString message() const { return detail.isEmpty() ? QString::fromStdString(code) : detail; }
    const char* what() const noexcept override { return utf8.c_str(); }

    // A "password" problem for the file `name`: refused when `given` is
    // true, missing otherwise.
    static PdfProblem password(QString name, bool given)
    {
        PdfProblem p("password", std::move(name));
        p.wrong_password = given;
        return p;
    }

    std::string code;
    QString detail;
    bool wrong_password = false;

private:
    std::string utf8;
};

// A file or folder the system would not let the job read or write. `code`
// picks the interface's text ("err_" + code): "disk_full" (no space left, or
// the user's quota), "too_large" (more than the file system takes in one
// file), "unreadable", "unwritable", "folder" (a folder that cannot be
// made). `name` is what the user knows the file by (an output's final name,
// never its temporary one); `detail` is the system's own words.
class FileProblem : public std::runtime_error
{
public:
    FileProblem(std::string code, QString name, QString detail = {})
        : std::runtime_error((detail.isEmpty() ? name : name + QStringLiteral(": ") + detail).toStdString()),
          code(std::move(code)), name(std::move(name)), detail(std::move(detail))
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
            return FileProblem("disk_full", name, detail);
        if (c == std::errc::file_too_large)
            return FileProblem("too_large", name, detail);
        return FileProblem(writing ? "unwritable" : "unreadable", name, detail);
    }

    // The same problem about another name (a temporary file's problem told
    // by the output's name).
    FileProblem renamed(const QString& other) const { return FileProblem(code, other, detail); }

    QString message() const { return QString::fromUtf8(what()); }

    std::string code;
    QString name;
    QString detail;
};

// A picture the image engine cannot read or convert. `code` picks the
// interface's text ("err_" + code): "unreadable" (it cannot be decoded:
// damaged, cut short, too large, of a format not read) or "unconvertible"
// (it was read, but the output cannot be made). `name` is the file as the
// user knows it, `detail` the reason: the image library's own words, or the
// engine's. what() stays the whole English line, "<Cannot read|Cannot
// convert> <path>: <detail>", for logs.
class ImageProblem : public std::runtime_error
{
public:
    ImageProblem(std::string code, const std::string& line, QString name, QString detail)
        : std::runtime_error(line), code(std::move(code)), name(std::move(name)), detail(std::move(detail))
    {
    }

    std::string code;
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
