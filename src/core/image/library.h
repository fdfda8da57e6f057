#pragma once

// Inside the image engine only: its door to libvips' process-wide state (the
// error buffer) and the failures it throws.

#include "core/image/vips.h"
#include "core/paths.h"
#include "core/problem.h"

#include <QString>

#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>

namespace tovalin::core {

// A path as libvips takes it: UTF-8 bytes.
std::string utf8(const fs::path& p);

// The image library's words about a failure, `text` (its error buffer or
// an error's what()): one line a message, each message once, joined by
// "; "; a word of our own when it gave none.
QString library_words(const char* text);

// Throws ImageProblem "<what> <path>: <why>"; `what` is "Cannot read"
// (code "unreadable") or "Cannot convert" ("unconvertible").
[[noreturn]] void fail(const char* what, const fs::path& p, const QString& why);

// A failure whose reason is libvips' error buffer.
struct LibraryFailure : ImageProblem
{
    using ImageProblem::ImageProblem;
};

// Throws LibraryFailure "<what> <path>: <the library's text>", as fail.
[[noreturn]] void fail_library(const char* what, const fs::path& p, const char* text);

// libvips keeps one error buffer for the whole process: every thread appends
// to it and every VError copies all of it. While images are processed side
// by side, a failure's text may hold another image's messages, and clearing
// the buffer may erase another's before it is read. So the buffer is cleared
// only while one image runs alone (see own_errors), and these texts are
// trusted only then.
std::shared_mutex& vips_gate();

// Runs `work` beside other image work; when it throws `Failure`, once more
// alone, the library's error buffer cleared first (see vips_gate), so that
// its failure's text is its own.
template <class Failure, class Work>
auto own_errors(const Work& work)
{
    try {
        std::shared_lock side_by_side(vips_gate());
        return work();
    } catch (const Stopped&) {
        throw;
    } catch (const FileProblem&) {
        throw;
    } catch (const Failure&) {
        // Tried again while the other workers wait between their images.
    }
    std::unique_lock alone(vips_gate());
    vips_error_clear();
    struct Clear
    {
        ~Clear() { vips_error_clear(); }
    } clear;
    return work();
}

}  // namespace tovalin::core
