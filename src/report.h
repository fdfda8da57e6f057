#pragma once

#include "core/compress.h"
#include "jobs/images.h"
#include "core/pdf/notes.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace tovalin {

namespace fs = std::filesystem;

// `s` as it is, or, when it holds characters that change the direction of
// what follows (a right-to-left override in a file name), closed in a first
// strong isolate, so that the rest of the line reads as written.
QString contained(const QString& s);

// A size for people: "512 B", "1.5 KB", "3.0 MB", "3072.0 GB".
QString fmt_size(qint64 n);
// `s` as a left-to-right isolate (U+2066 ... U+2069): a file name, path,
// page range or number with its unit keeps its own order inside a sentence
// of either direction, and does not turn the direction of the sentence
// around it. The one helper for every such value that meets a translated
// text; call it where the value meets the text.
QString ltr(const QString& s);
// A path for people: native separators, as one left-to-right isolate in
// which each separator is followed by a left-to-right mark, so that Arabic
// folder names keep their order ("/home/user/ملفاتي/العقد.pdf" reads from
// the left, folder after folder, in a window of either direction).
QString ltr_path(const QString& path);

// What a job that writes one PDF returns when the engine may tell what it
// left out: the path written (empty when it stopped first) and the notes.
struct NotedPath
{
    fs::path path;
    core::PdfNotes notes;
    // Pictures left out of it, each with its failure (see images_to_pdf).
    std::vector<std::pair<fs::path, std::exception_ptr>> left_out = {};
};

// The same for a job that writes several: the paths written, in order.
struct NotedPaths
{
    std::vector<fs::path> paths;
    core::PdfNotes notes;
};

// The engine's notes in the current language, one a line, each once, in
// their order; empty for none. For the window (`isolate`), each file name
// is isolated as left-to-right text.
QString notes_text(const core::PdfNotes& notes, bool isolate = false);

// "Stopped: n of total files written" in the current language.
QString stopped_summary(qsizetype written, qsizetype total);

// The batch summary in the current language: for a stopped batch first how
// many files were written of how many, then count, sizes before and after,
// the share saved; how many sources were kept as they were; at most five
// names of the files left above the size limit under their count; and at
// most five failure lines under their count. For the window (`isolate`),
// each name and failure line is isolated as left-to-right text.
QString images_summary(const ImagesOutcome& outcome, bool isolate = false);

// The result of a compression in the current language: both sizes and the
// share saved; a line when the target size was not reached, or when no
// picture was stored anew; then, `with_path`, the output's path on a line
// of its own. Or the
// "already compact" text with the source's size when nothing was written,
// or that it stopped with nothing written.
QString compress_summary(const core::CompressResult& result, bool with_path = true);

}  // namespace tovalin
