#pragma once

// Inside the PDF engine only: how qpdf reads a document's file.

#include <qpdf/InputSource.hh>

#include <cstdio>
#include <string>
#include <vector>

namespace tovalin::core {

// A file read through a window of its bytes. qpdf seeks before nearly every
// read, and its own file source asks the system each time: reading the
// page list of a 100,000-page document spent half its seconds in seeks.
// Here a seek only moves a position, and the system is asked only for
// bytes outside the window.
class WindowedFileSource : public InputSource
{
public:
    // Opens `utf8_path`; throws QPDFSystemError when it cannot be read.
    explicit WindowedFileSource(const std::string& utf8_path);
    ~WindowedFileSource() override;
    WindowedFileSource(const WindowedFileSource&) = delete;
    WindowedFileSource& operator=(const WindowedFileSource&) = delete;

    qpdf_offset_t findAndSkipNextEOL() override;
    std::string const& getName() const override { return name_; }
    qpdf_offset_t tell() override { return pos_; }
    void seek(qpdf_offset_t offset, int whence) override;
    void rewind() override { pos_ = 0; }
    size_t read(char* buffer, size_t length) override;
    void unreadCh(char) override;

private:
    // Fills the window from `at`; false at the end of the file.
    bool fill(qpdf_offset_t at);
    // Whether the position is inside the window.
    bool in_window() const { return pos_ >= window_start_ && pos_ < window_start_ + qpdf_offset_t(window_len_); }

    std::string name_;
    std::FILE* file_ = nullptr;
    qpdf_offset_t size_ = 0;
    qpdf_offset_t pos_ = 0;
    std::vector<char> window_;
    qpdf_offset_t window_start_ = 0;
    size_t window_len_ = 0;
};

}  // namespace tovalin::core
