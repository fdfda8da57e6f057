#pragma once

// Inside the PDF engine only: qpdf's writer sent through a FileSink.

#include "core/paths.h"

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>

namespace tovalin::core {

// qpdf's own file output checks neither its writes nor its final flush, so
// a full disk left a cut-short file that looked written; through this
// pipeline every byte goes through a FileSink, which checks each write,
// flush and close and hears a stop.
//
// The first failure (a refused write, a stop) is thrown to end the writer
// early, and kept. qpdf then unwinds through pipelines that finish in their
// destructors (an encrypted stream's last AES block is written there): a
// second throw from inside such a destructor would end the whole program.
// So after the first failure, and whenever an exception is already on its
// way, bytes are dropped without a word; write_checked reports the kept
// failure once the writer has returned.
class SinkPipeline : public Pipeline
{
public:
    explicit SinkPipeline(FileSink& sink) : Pipeline("output", nullptr), sink_(sink) {}
    void write(unsigned char const* data, size_t len) override
    {
        if (failure_)
            return;
        try {
            sink_.write(data, len);
        } catch (...) {
            failure_ = std::current_exception();
            if (std::uncaught_exceptions() == 0)
                throw;
        }
    }
    void finish() override {}
    // The first failure of a write, or null.
    std::exception_ptr failure() const { return failure_; }

private:
    FileSink& sink_;
    std::exception_ptr failure_;
};

// Runs `writer` (set up by the caller, its output not chosen) into the file
// at `tmp`, checked to the last byte. Throws FileProblem when the system
// refuses a write, Stopped when `progress` is asked to stop meanwhile.
inline void write_checked(QPDFWriter& writer, const fs::path& tmp, const Progress* progress = nullptr)
{
    FileSink sink(tmp, progress);
    SinkPipeline pipe(sink);
    writer.setOutputPipeline(&pipe);
    try {
        writer.write();
    } catch (...) {
        // The sink's own failure is the cause; what qpdf made of it is not.
        if (pipe.failure())
            std::rethrow_exception(pipe.failure());
        throw;
    }
    if (pipe.failure())
        std::rethrow_exception(pipe.failure());
    sink.close();
}

}  // namespace tovalin::core
