#pragma once

// Inside the PDF engine only: qpdf's writer sent through a FileSink.

#include "core/paths.h"

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>

namespace tovalin::core {

// qpdf's own file output checks neither its writes nor its final flush, so
// a full disk left a cut-short file that looked written; through this
// pipeline every byte goes through a FileSink, which checks each write,
// flush and close and hears a stop.
class SinkPipeline : public Pipeline
{
public:
    explicit SinkPipeline(FileSink& sink) : Pipeline("output", nullptr), sink_(sink) {}
    void write(unsigned char const* data, size_t len) override { sink_.write(data, len); }
    void finish() override {}

private:
    FileSink& sink_;
};

// Runs `writer` (set up by the caller, its output not chosen) into the file
// at `tmp`, checked to the last byte. Throws FileProblem when the system
// refuses a write, Stopped when `progress` is asked to stop meanwhile.
inline void write_checked(QPDFWriter& writer, const fs::path& tmp, const Progress* progress = nullptr)
{
    FileSink sink(tmp, progress);
    SinkPipeline pipe(sink);
    writer.setOutputPipeline(&pipe);
    writer.write();
    sink.close();
}

}  // namespace tovalin::core
