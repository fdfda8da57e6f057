#pragma once

#include "core/options.h"
#include "core/paths.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>

namespace tovalin::core {

// Extensions the image lists accept, compared in lower case.
inline const QStringList IMAGE_EXT = {QStringLiteral(".jpg"),  QStringLiteral(".jpeg"), QStringLiteral(".png"),  QStringLiteral(".webp"),
                                      QStringLiteral(".bmp"),  QStringLiteral(".gif"),  QStringLiteral(".tif"),  QStringLiteral(".tiff"),
                                      QStringLiteral(".heic"), QStringLiteral(".heif"), QStringLiteral(".avif"), QStringLiteral(".mpo"),
                                      QStringLiteral(".jxl")};

// Format choice -> encoder name; "keep" has none (the source's format).
inline const std::map<QString, QString> FORMATS = {
    {QStringLiteral("keep"), QString()},          {QStringLiteral("jpg"), QStringLiteral("JPEG")},
    {QStringLiteral("png"), QStringLiteral("PNG")}, {QStringLiteral("webp"), QStringLiteral("WEBP")},
    {QStringLiteral("avif"), QStringLiteral("AVIF")}, {QStringLiteral("jxl"), QStringLiteral("JXL")}};

// Whether this copy of the image library can write `fmt` (a key of
// FORMATS): AVIF needs libheif with an AV1 encoder, JPEG XL needs libjxl.
// Tried once, on a tiny picture, the first time it is asked. Any thread.
bool can_write(const QString& fmt);

// What becomes of a picture's metadata (EXIF, XMP, IPTC, PNG texts). The
// colour profile is kept whatever the choice.
enum class Metadata {
    remove,    // none at all
    location,  // everything but where the picture was taken
    keep,      // all of it
};

// "remove", "location", "keep" and back; anything else reads as remove.
Metadata metadata_from(const QString& word);
QString metadata_word(Metadata m);

// The largest picture, in pixels, that the engines decode (about 537
// megapixels: a 400-megapixel panorama fits, and streams in bounded memory).
// A small file declaring more, a decompression bomb, is refused before any
// pixel is decoded instead of keeping the machine busy for minutes.
inline constexpr qint64 MAX_PIXELS = qint64(1) << 29;
// A GIF is decoded whole, 4 bytes a pixel, and a file of a few hundred bytes
// can declare any size (its frames may lie anywhere, and the screen grows to
// hold them): GIFs are held to about 67 megapixels, 256 MiB decoded.
inline constexpr qint64 MAX_GIF_PIXELS = qint64(1) << 26;
// libwebp decodes a whole frame at once, 4 bytes a pixel, and its format
// holds up to 16383 × 16383 (268 megapixels, over 1 GiB decoded) in a few
// kilobytes: WebPs are held to about 134 megapixels, 512 MiB decoded.
inline constexpr qint64 MAX_WEBP_PIXELS = qint64(1) << 27;

// The most pixels a picture of `format` ("JPEG", "GIF", "BMP", ...) may have.
qint64 pixel_limit(const QString& format);

// The text of the refusal for a picture of w × h pixels, naming the limit.
QString too_large(qint64 w, qint64 h, qint64 limit = MAX_PIXELS);

// The format a libvips loader reads ("JPEG", "PNG", "WEBP", "GIF", "TIFF"
// or "HEIF", the last for HEIC and AVIF alike), by the loader's type name as
// libvips' format sniffers return it, for the loaders the engines trust;
// empty for any other (PDF, SVG, JPEG XL, ...), which is refused even when
// libvips could read it.
QString trusted_format(const char* loader);

// libvips keeps one error buffer for the whole process: every thread adds to
// it and every failure copies all of it. Work that uses libvips outside the
// image batch runs through this: beside other such work, and when it throws,
// once more alone with the buffer cleared first, so that the failure it
// throws then tells its own problem and no other's. `work` must not itself
// process images through process_image.
void with_own_library_errors(const std::function<void()>& work);

struct ImageOptions
{
    QString fmt = QStringLiteral("keep");  // a key of FORMATS; anything else behaves as "keep"
    int quality = QUALITY.fallback;  // clamped to 1-100; mapped to each encoder's own scale
    int max_w = MAX_SIDE.fallback;   // 0 (or less): no limit
    int max_h = MAX_SIDE.fallback;   // 0 (or less): no limit
    int percent = PERCENT.fallback;  // only 1-99 has an effect
    Metadata metadata = Metadata::remove;
    QString suffix = QStringLiteral("_small");
    // Largest output in KB (1024 bytes) for JPEG, WebP, AVIF and JPEG XL
    // outputs; 0 (or less): none. PNG outputs are not held to it.
    int max_kb = MAX_KB.fallback;
    // Write the source's own bytes (with the metadata choice applied) when
    // the new file would not be smaller than them by at least min_saving
    // percent, and neither the format nor the pixel size changes. A JPEG
    // turned by its EXIF orientation keeps that tag (and only that one,
    // when all metadata is removed), so viewers still show it upright.
    bool never_larger = false;
    int min_saving = MIN_SAVING.fallback;  // percent, 0-99
    // Give each output its source's modification time.
    bool keep_dates = true;
};

struct ImageResult
{
    fs::path src;
    fs::path dst;
    qint64 before = 0;  // bytes of the source
    qint64 after = 0;   // bytes written
    QSize size;         // pixels of the written image
    bool kept = false;  // the source's own bytes were written (never_larger, min_saving)
    bool over = false;  // could not be brought under max_kb
};

// Starts the image library; call once per process before any other call here.
void init_images(const char* argv0);

// Whether the path's extension, in lower case, is one of IMAGE_EXT.
bool is_image(const fs::path& path);

// Writes a straightened, scaled and re-encoded copy of `src` into `out_dir`
// (created when missing) as stem + suffix + extension, made unique, and
// never replacing anything. Throws std::runtime_error with the library's or
// the system's message; the source is never changed. Any thread; calls may
// run at once.
//
// The format is read from the content, not the name: JPEG (MPO included),
// PNG, WebP, GIF, TIFF, BMP, and HEIC, HEIF and AVIF; anything else is
// refused. The first frame of an animation or multi-page file is used (the
// primary picture of a HEIF file, turned and mirrored by its container and
// never again by an EXIF orientation inside); "keep" writes MPO and HEIF
// sources as JPEG. The pixel limits are checked on the header, before any
// pixel is decoded. Scaling never enlarges; limits
// below 1 mean no limit. The output is 8-bit RGB or grey with any alpha
// (CMYK is converted through its profile); a JPEG is flattened on white. A
// colour profile is kept whenever it fits the output's pixels. Metadata
// follows opt.metadata in every output format: removed, kept but for the
// place (GPS, and location fields in XMP; IPTC is dropped whole), or kept;
// an EXIF block kept no longer asks viewers to rotate. JPEG and PNG pixels
// stream from file to file; a full-size JPEG output holds its DCT
// coefficients once (optimised entropy coding needs them all). WebP, AVIF
// and JPEG XL are encoded in memory (their encoders hold the whole picture
// anyway) and published whole.
//
// With max_kb, a JPEG, WebP, AVIF or JPEG XL output is encoded in memory at
// the highest quality up to opt.quality (and at least 30) that fits, found
// in a few encodes; when quality 30 does not fit, the picture is made
// smaller step by step until it does. `over` tells that even the smallest
// step did not fit (what was written is that step).
//
// With keep_dates, the output's modification time is the source's.
//
// A write the system refuses is FileProblem (a full disk "disk_full"), told
// by the output's name, with nothing left under it; a source that cannot be
// read is FileProblem "unreadable". When `progress` is asked to stop while
// the output is written, it throws Stopped and leaves nothing.
ImageResult process_image(const fs::path& src, const fs::path& out_dir, const ImageOptions& opt,
                          const Progress& progress = {});

// The bytes of decoded pixels that process_image(src, ..., opt) holds at
// most, told by the source's header alone: the picture at the size it is
// decoded (a JPEG at the shrink its decoder applies on loading), at least
// four bytes a pixel (more for 16-bit samples). -1 when the header cannot
// be read. Never throws; any thread; cheap (nothing is decoded).
qint64 decoded_bytes(const fs::path& src, const ImageOptions& opt);

// A photograph made up, for checking the image library in a new place:
// `w` × `h` pixels of RGB noise around mid-grey (standard deviation 50),
// published as a JPEG at `out`. Throws vips' error or FileProblem.
void write_noise_photo(const fs::path& out, int w, int h);

}  // namespace tovalin::core
