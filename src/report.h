#pragma once

#include "core/compress.h"
#include "core/images.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace tovalin {

namespace fs = std::filesystem;

// A size for people: "512 B", "1.5 KB", "3.0 MB", "3072.0 GB".
QString fmt_size(qint64 n);
// `s` behind a left-to-right mark, so that a number and its unit keep their
// order inside right-to-left text.
QString ltr(const QString& s);

// What an images batch returns: the results and the failure lines
// ("name: message"), both in list order.
struct ImagesOutcome
{
    std::vector<core::ImageResult> ok;
    QStringList bad;
};

// The batch summary in the current language: count, sizes before and after,
// the share saved, and at most five failure lines under their count.
QString images_summary(const ImagesOutcome& outcome);

// The result of a compression in the current language: both sizes and the
// share saved, then the output's path on a line of its own; or the
// "already compact" text with the source's size when nothing was written.
QString compress_summary(const core::CompressResult& result);

// Runs process_image over `files` (each into the folder of the same index)
// on two workers; results and failure lines keep the list order and
// progress counts finished files. Never throws for a single file.
ImagesOutcome process_images(const std::vector<fs::path>& files, const std::vector<fs::path>& dirs,
                             const core::ImageOptions& opt, const core::Progress& progress);

}  // namespace tovalin
