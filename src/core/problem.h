#pragma once

#include <QString>
#include <exception>
#include <string>

namespace tovalin::core {

// A PDF failure the user can act on. `code` is "password", "broken", "range"
// or "empty"; the interface picks its text by "err_" + code. The message is
// the detail, or the code when there is no detail.
class PdfProblem : public std::exception
{
public:
    explicit PdfProblem(std::string code, QString detail = {})
        : code(std::move(code)), detail(std::move(detail)), utf8(message().toStdString())
    {
    }

    QString message() const { return detail.isEmpty() ? QString::fromStdString(code) : detail; }
    const char* what() const noexcept override { return utf8.c_str(); }

    std::string code;
    QString detail;

private:
    std::string utf8;
};

}  // namespace tovalin::core
