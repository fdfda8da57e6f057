#pragma once

#include <QString>
#include <exception>
#include <string>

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

}  // namespace tovalin::core
