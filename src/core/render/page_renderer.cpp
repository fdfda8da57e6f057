#include "core/render/page_renderer.h"

#include "core/image/bitmap.h"
#include "core/pdf/drawable.h"
#include "core/pdf/pdf.h"
#include "core/platform.h"
#include "core/problem.h"

#include <QDir>
#include <QMetaEnum>
#include <QPdfDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <future>
#include <mutex>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tovalin::core {

namespace {


// Flattens a rendered page on white, in place: the renderer returns 8-bit
// BGRA without premultiplication, transparent where the page paints
// nothing, and a page is paper. The packed result (grey when every pixel is
// neutral, otherwise RGB) is written row after row from the start of the
// same buffer, which it never overtakes. Returns the number of bands.
int flatten_in_place(QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    bool grey = true;
    for (int y = 0; y < h && grey; ++y) {
        const uchar* s = image.constScanLine(y);
        for (int x = 0; x < w; ++x, s += 4) {
            if (s[0] != s[1] || s[1] != s[2]) {
                grey = false;
                break;
            }
        }
    }
    const int bands = grey ? 1 : 3;
    // bits() would detach a shared image; the caller holds the only copy.
    uchar* out = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int y = 0; y < h; ++y) {
        const uchar* s = out + stride * y;
        uchar* d = out + qsizetype(w) * bands * y;
        for (int x = 0; x < w; ++x, s += 4) {
            const uint a = s[3];
            uint r = s[2];
            uint g = s[1];
            uint b = s[0];
            if (a != 255) {
                // c·a + 255·(1 − a), rounded.
                const uint white = 255 * (255 - a) + 127;
                r = (r * a + white) / 255;
                g = (g * a + white) / 255;
                b = (b * a + white) / 255;
            }
            if (grey) {
                *d++ = uchar(r);
            } else {
                d[0] = uchar(r);
                d[1] = uchar(g);
                d[2] = uchar(b);
                d += 3;
            }
        }
    }
    return bands;
}

}  // namespace

struct PageRenderer::Data
{
    // Declared before the document, so that it outlives it.
    std::unique_ptr<QTemporaryDir> copy_dir;
    // Held on a file in copy_dir while the copy is in use.
    std::unique_ptr<platform::FileLock> copy_lock;
    std::unique_ptr<QPdfDocument> doc;
    fs::path file;
    // The pages the PDF engine found, -1 when it could not try (a password
    // it cannot use, which Qt Pdf may still take).
    int engine_pages = -1;
    std::vector<double> units;  // each page's user unit, as the engine read it
};

namespace {

// Throws the renderer's PdfProblem for the load error `err`.
[[noreturn]] void _refuse(const fs::path& path, const QString& password, QPdfDocument::Error err)
{
    if (err == QPdfDocument::Error::IncorrectPassword)
        throw PdfProblem::password(to_qstring(path.filename()), !password.isEmpty());
    const char* name = QMetaEnum::fromType<QPdfDocument::Error>().valueToKey(int(err));
    throw PdfProblem(PdfCode::broken, to_qstring(path.filename()) + QStringLiteral(": ") + QString::fromLatin1(name ? name : "Unknown"));
}

QPdfDocument::Error _load(const fs::path& file, const QString& password, std::unique_ptr<QPdfDocument>& out)
{
    auto doc = std::make_unique<QPdfDocument>();
    if (!password.isEmpty())
        doc->setPassword(password);
    const QPdfDocument::Error err = doc->load(to_qstring(file));
    if (err == QPdfDocument::Error::None)
        out = std::move(doc);
    return err;
}

}  // namespace

PageRenderer::PageRenderer() : d_(std::make_unique<Data>()) {}

PageRenderer::PageRenderer(const fs::path& path, const QString& password, const Progress* progress)
    : d_(std::make_unique<Data>())
{
    // Qt Pdf believes a page count that lies, and spins forever (even while
    // loading, deaf to a stop) on page trees that loop or are nested
    // thousands deep: the PDF engine reads the tree first, and a tree it
    // refuses never reaches Qt Pdf. (A password the engine cannot use
    // leaves Qt Pdf's own check: it may take an encoding of the password
    // that the engine does not try.) A file the system will not let us
    // read, or that is not a regular file, is refused before either.
    // Nor does Qt Pdf hear a stop while it draws a form that draws itself,
    // its memory growing all the while: forms are checked as the tree is read.
    QString unreadable;
    if (const std::optional<std::vector<int>> rotations =
            try_page_rotations(path, password, unreadable, true, progress, &d_->units))
        d_->engine_pages = int(rotations->size());
    // A file the engine cannot read at all (a stream that inflates past any
    // bound among its causes) never reaches Qt Pdf either.
    if (!unreadable.isEmpty())
        throw PdfProblem(PdfCode::broken, unreadable);
    // A copy is drawn in place of the file where it shows more: Qt Pdf never
    // draws the widgets of form fields, so a document with a form is drawn
    // from a copy with its fields in the page content; and a file Qt Pdf
    // refuses but the PDF engine recovers is drawn from the engine's copy.
    // Whether there is a form is asked on a second thread while Qt Pdf
    // loads the file, so a document without one costs no more than before.
    std::future<bool> forms = std::async(std::launch::async, [path, password] {
        return has_form_fields(path, password);
    });
    std::unique_ptr<QPdfDocument> doc;
    const QPdfDocument::Error err = _load(path, password, doc);
    d_->doc = std::move(doc);
    if (forms.get() || (err != QPdfDocument::Error::None && err != QPdfDocument::Error::IncorrectPassword))
        _draw_from_copy(path, password);
    if (d_->doc) {
        if (!d_->copy_dir)
            d_->file = path;
        return;
    }
    _refuse(path, password, err);
}

std::unique_ptr<PageRenderer> PageRenderer::open(const fs::path& path, const QString& password, const Progress& progress)
{
    try {
        return std::make_unique<PageRenderer>(path, password, &progress);
    } catch (const Stopped&) {
        return nullptr;
    }
}

std::unique_ptr<PageRenderer> PageRenderer::as_is(const fs::path& file, const QString& password)
{
    std::unique_ptr<PageRenderer> renderer(new PageRenderer);
    const QPdfDocument::Error err = _load(file, password, renderer->d_->doc);
    if (!renderer->d_->doc)
        _refuse(file, password, err);
    renderer->d_->file = file;
    return renderer;
}

fs::path PageRenderer::drawn_file() const
{
    return d_->file;
}

namespace {

// The folders of drawn copies: in the system's temporary folder, each with
// a file locked while its renderer lives. A copy holds a protected
// document's pages unprotected; one that a killed process left behind is
// removed by the next renderer made on this machine.
const QString COPY_PREFIX = QStringLiteral("tovalin-drawn-");
const char* const COPY_LOCK = "in-use";

void remove_stale_copies()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const QDir temp(QDir::tempPath());
        for (const QString& name : temp.entryList({COPY_PREFIX + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            const fs::path folder = to_path(temp.filePath(name));
            std::error_code ec;
            // A folder whose lock file is gone was being made, or is being
            // removed: left alone.
            if (fs::is_symlink(folder, ec) || !fs::is_regular_file(folder / COPY_LOCK, ec))
                continue;
            if (platform::remove_if_unlocked(folder / COPY_LOCK))
                fs::remove_all(folder, ec);
        }
    });
}

}  // namespace

void PageRenderer::_draw_from_copy(const fs::path& path, const QString& password)
{
    // Whatever goes wrong here leaves the file drawn as it is, or refused
    // for Qt Pdf's own reason.
    try {
        remove_stale_copies();
        auto folder = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(COPY_PREFIX + u"XXXXXX"_s));
        if (!folder->isValid())
            return;
        const fs::path lock_file = to_path(folder->path()) / COPY_LOCK;
        if (std::FILE* f = platform::open_file(lock_file, "wb"))
            std::fclose(f);
        auto lock = std::make_unique<platform::FileLock>(lock_file);
        const fs::path copy = write_drawable_copy(path, password, to_path(folder->path()) / "drawn.pdf");
        std::unique_ptr<QPdfDocument> doc;
        if (_load(copy, password, doc) != QPdfDocument::Error::None)
            return;
        _close();
        // The folder goes after the document: an open file cannot be
        // removed on Windows.
        d_->copy_dir = std::move(folder);
        d_->copy_lock = std::move(lock);
        d_->doc = std::move(doc);
        d_->file = copy;
    } catch (...) {
    }
}

void PageRenderer::_close()
{
    if (d_->doc)
        d_->doc->close();
    d_->doc.reset();
    d_->copy_lock.reset();
    d_->copy_dir.reset();
}

bool PageRenderer::drawn_from_copy() const
{
    return d_->copy_dir != nullptr;
}

PageRenderer::~PageRenderer()
{
    _close();
}

int PageRenderer::page_count() const
{
    return d_->engine_pages >= 0 ? std::min(d_->doc->pageCount(), d_->engine_pages) : d_->doc->pageCount();
}

QSize PageRenderer::pixel_size(int page, int dpi) const
{
    const QSizeF points = d_->doc->pagePointSize(page);
    // A page the renderer cannot load has no size.
    if (!(points.width() > 0 && points.height() > 0))
        throw PdfProblem(PdfCode::broken, QStringLiteral("page %1").arg(page + 1));
    // Qt Pdf counts a page's units as points; a page whose unit is larger
    // is that much larger on paper.
    const double unit = page >= 0 && std::size_t(page) < d_->units.size() ? d_->units[std::size_t(page)] : 1.0;
    // Every pixel the page touches, as other renderers count them: a side
    // of 1240.16 pixels is 1241 (A4 at 150 dpi), one a rounding error past
    // a whole number is that number.
    auto pixels = [&](double pt) { return std::max(1.0, std::ceil(pt * unit * dpi / 72.0 - 0.001)); };
    const double w = pixels(points.width());
    const double h = pixels(points.height());
    if (!(w * h <= double(MAX_PAGE_PIXELS)))
        throw std::runtime_error(QStringLiteral("page %1 is too large to render at %2 dpi (%3 × %4 pixels; the limit is %5 megapixels)")
                                     .arg(page + 1)
                                     .arg(dpi)
                                     .arg(w, 0, 'f', 0)
                                     .arg(h, 0, 'f', 0)
                                     .arg((MAX_PAGE_PIXELS + 500'000) / 1'000'000)
                                     .toStdString());
    return QSize(int(w), int(h));
}

QImage PageRenderer::render(int page, QSize size)
{
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    QImage image = d_->doc->render(page, size, options);
    if (image.isNull())
        throw PdfProblem(PdfCode::broken, QStringLiteral("page %1").arg(page + 1));
    return image;
}

QImage PageRenderer::thumbnail(int page, QSize fit)
{
    const QSizeF points = d_->doc->pagePointSize(page);
    if (!(points.width() > 0 && points.height() > 0))
        return {};
    const QSizeF scaled = points.scaled(QSizeF(fit), Qt::KeepAspectRatio);
    const QSize size(std::max(1, qRound(scaled.width())), std::max(1, qRound(scaled.height())));
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    return d_->doc->render(page, size, options);
}

std::string encode_rendered(QImage image, bool jpg, int dpi)
{
    const int bands = flatten_in_place(image);
    return encode_bitmap(image.bits(), image.width(), image.height(), bands, jpg, dpi);
}

}  // namespace tovalin::core
