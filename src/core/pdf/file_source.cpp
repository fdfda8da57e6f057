#include "core/pdf/file_source.h"

#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tovalin::core {

namespace {

// Objects and their neighbours sit within a few kilobytes; a larger window
// only reads more for each jump elsewhere.
constexpr size_t WINDOW = 16 * 1024;

}  // namespace

WindowedFileSource::WindowedFileSource(const std::string& utf8_path) : name_(utf8_path), window_(WINDOW)
{
    file_ = QUtil::safe_fopen(utf8_path.c_str(), "rb");
    if (QUtil::seek(file_, 0, SEEK_END) != 0) {
        const int error = errno;
        std::fclose(file_);
        throw QPDFSystemError(name_ + ": seek", error);
    }
    size_ = QUtil::tell(file_);
}

WindowedFileSource::~WindowedFileSource()
{
    if (file_)
        std::fclose(file_);
}

void WindowedFileSource::seek(qpdf_offset_t offset, int whence)
{
    qpdf_offset_t to = offset;
    if (whence == SEEK_CUR)
        to += pos_;
    else if (whence == SEEK_END)
        to += size_;
    if (to < 0)
        throw QPDFSystemError(name_ + ": seek to " + std::to_string(to), EINVAL);
    pos_ = to;
}

void WindowedFileSource::unreadCh(char)
{
    if (pos_ > 0)
        --pos_;
}

bool WindowedFileSource::fill(qpdf_offset_t at)
{
    window_len_ = 0;
    window_start_ = at;
    if (at >= size_)
        return false;
    if (QUtil::seek(file_, at, SEEK_SET) != 0)
        throw QPDFSystemError(name_ + ": seek", errno);
    window_len_ = std::fread(window_.data(), 1, window_.size(), file_);
    if (window_len_ == 0 && std::ferror(file_))
        throw QPDFSystemError(name_ + ": read", errno);
    return window_len_ > 0;
}

size_t WindowedFileSource::read(char* buffer, size_t length)
{
    last_offset = pos_;
    size_t done = 0;
    while (done < length) {
        if (!in_window()) {
            // A long read (a stream's data) bypasses the window.
            if (length - done >= window_.size()) {
                if (pos_ >= size_)
                    break;
                if (QUtil::seek(file_, pos_, SEEK_SET) != 0)
                    throw QPDFSystemError(name_ + ": seek", errno);
                const size_t wanted = length - done;
                const size_t got = std::fread(buffer + done, 1, wanted, file_);
                if (got == 0 && std::ferror(file_))
                    throw QPDFSystemError(name_ + ": read", errno);
                done += got;
                pos_ += qpdf_offset_t(got);
                if (got < wanted)
                    break;
                continue;
            }
            if (!fill(pos_))
                break;
        }
        const size_t from = size_t(pos_ - window_start_);
        const size_t n = std::min(length - done, window_len_ - from);
        std::memcpy(buffer + done, window_.data() + from, n);
        done += n;
        pos_ += qpdf_offset_t(n);
    }
    // As qpdf's own file source: nothing read past the end leaves the
    // position at the end.
    if (done == 0 && length > 0)
        last_offset = pos_ = std::min(pos_, size_);
    return done;
}

qpdf_offset_t WindowedFileSource::findAndSkipNextEOL()
{
    // As qpdf's own file source: the offset of the next end of line, with
    // the position past every \r and \n that follow it; at the end of the
    // file, the end.
    for (;;) {
        if (!in_window())
            if (!fill(pos_))
                return pos_ = std::min(pos_, size_);
        const char* begin = window_.data() + (pos_ - window_start_);
        const char* end = window_.data() + window_len_;
        const char* eol = std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
        pos_ += eol - begin;
        if (eol == end)
            continue;
        const qpdf_offset_t result = pos_;
        for (;;) {
            if (!in_window())
                if (!fill(pos_))
                    return result;
            const char c = window_[size_t(pos_ - window_start_)];
            if (c != '\r' && c != '\n')
                return result;
            ++pos_;
        }
    }
}

}  // namespace tovalin::core
