/*
 * Chains the stamping engine to the page renderer through a one-page PDF in a temporary folder.
 */
#include "core/render/stamp_preview.h"

#include "core/problem.h"
#include "core/render/page_renderer.h"

#include <QTemporaryDir>

namespace tovalin::core {

QImage stamp_preview(const fs::path& src, const StampOptions& options, QSize fit, const QString& password)
{
    // Declared before the renderer, so destroyed after it: the file outlives its reader.
    const QTemporaryDir dir;
    if (!dir.isValid())
        throw FileProblem(FileCode::folder, dir.path(), dir.errorString());
    const fs::path page = stamp_first_page(src, options, to_path(dir.filePath(QStringLiteral("preview.pdf"))), password);
    PageRenderer renderer(page, {});
    return renderer.thumbnail(0, fit);
}

}  // namespace tovalin::core
