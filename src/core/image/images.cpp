#include "core/image/images.h"

#include "core/image/encode.h"
#include "core/image/library.h"
#include "core/image/open.h"
#include "core/image/own_bytes.h"
#include "core/image/stop_watch.h"
#include "core/problem.h"

#include <algorithm>
#include <optional>

namespace tovalin::core {

namespace {

QSize scaled_size(QSize upright, const ImageOptions& opt)
{
    const double w = upright.width();
    const double h = upright.height();
    double scale = 1.0;
    if (opt.percent > 0 && opt.percent < 100)
        scale = opt.percent / 100.0;
    // A negative limit is treated like 0 (no limit): taken literally it would
    // shrink every image to a single pixel.
    if (opt.max_w > 0 && w * scale > opt.max_w)
        scale = opt.max_w / w;
    if (opt.max_h > 0 && h * scale > opt.max_h)
        scale = std::min(scale, opt.max_h / h);
    if (scale >= 1.0)
        return upright;
    // nearbyint under the default rounding mode rounds halves to even.
    return QSize(std::max(1, int(std::nearbyint(w * scale))), std::max(1, int(std::nearbyint(h * scale))));
}

QString output_format(const ImageOptions& opt, const QString& source_format)
{
    const auto it = FORMATS.find(opt.fmt);
    QString fmt = it != FORMATS.end() ? it->second : QString();
    if (fmt.isEmpty())
        fmt = (source_format == QLatin1String("MPO") || source_format == QLatin1String("HEIF")) ? QStringLiteral("JPEG")
                                                                                                : source_format;
    if (fmt != QLatin1String("JPEG") && fmt != QLatin1String("WEBP") && fmt != QLatin1String("AVIF") && fmt != QLatin1String("JXL"))
        fmt = QStringLiteral("PNG");
    return fmt;
}

// Whether the new file, `written` bytes, saves too little against the
// source's own bytes, `own`: it is not smaller, or smaller by less than
// min_saving percent.
bool saves_too_little(qint64 written, qint64 own, int min_saving)
{
    return written >= own || (own - written) * 100 < qint64(std::clamp(min_saving, 0, 99)) * own;
}

ImageResult process(const fs::path& src, const fs::path& out_dir, const ImageOptions& opt, const Progress& progress)
{
    // The suffix is part of a file name: a separator in it would put the
    // output in another folder, outside out_dir.
    if (opt.suffix.contains(u'/') || opt.suffix.contains(u'\\'))
        throw std::runtime_error(("The file name suffix cannot contain a folder separator: " + opt.suffix).toStdString());
    create_folder(out_dir);

    ImageResult result;
    result.src = src;
    check_readable(src);
    std::error_code ec;
    const auto before = fs::file_size(src, ec);
    if (ec)
        throw FileProblem::from_error(ec, to_qstring(src.filename()), false);
    result.before = qint64(before);

    const Opened opened = open_image(src);
    const QSize target = scaled_size(opened.upright, opt);
    const QString fmt = output_format(opt, opened.format);
    if (!can_write(opt.fmt))
        fail("Cannot convert", src, QStringLiteral("this copy of the image library cannot write %1").arg(fmt));
    if (const QString why = beyond_format(fmt, target); !why.isEmpty())
        fail("Cannot convert", src, why);
    const bool may_keep = opt.never_larger && may_keep_source(opened, fmt, target);
    const bool to_size = opt.max_kb > 0 && fmt != QLatin1String("PNG");
    // The source's own bytes, with the metadata choice applied, when they
    // may stand for the output; empty otherwise.
    const auto own_bytes = [&] {
        return may_keep ? source_as_output(src, fmt, opt.metadata, opened.orientation) : std::string();
    };

    const fs::path wanted = out_dir / to_path(fit_name(stem(src), opt.suffix + extension_of(fmt)));
    // The pipeline is only a plan until the encoder pulls its pixels: the
    // stop is heard, and the library's failures caught, while it runs.
    VImage img;
    Encoding how;
    std::optional<StopWatch> watch;
    const auto guarded = [&](const auto& work) {
        try {
            work();
        } catch (const VError& e) {
            if (watch)
                watch->rethrow_stop();
            fail_library("Cannot convert", src, e.what());
        }
    };
    guarded([&] {
        img = upright_at(src, opened, target);
        watch.emplace(img, progress);
        how = prepare(img, fmt, opt);
    });
    if (to_size || in_memory(how)) {
        Fitted fitted;
        guarded([&] {
            if (to_size) {
                // The search encodes several times: the pixels are made
                // once, unless they would take more memory than a batch
                // should.
                if (qint64(img.width()) * img.height() * img.bands() <= qint64(256) << 20)
                    img = img.copy_memory();
                fitted = fit_to_size(img, how, std::clamp(opt.quality, 1, 100), qint64(opt.max_kb) * 1024);
            } else {
                fitted.bytes = encode(img, how, opt.quality);
                fitted.size = QSize(img.width(), img.height());
            }
        });
        result.size = fitted.size;
        result.over = fitted.over;
        if (may_keep) {
            std::string own = own_bytes();
            if (!own.empty() && saves_too_little(qint64(fitted.bytes.size()), qint64(own.size()), opt.min_saving)) {
                fitted.bytes = std::move(own);
                result.size = opened.upright;
                result.kept = true;
                result.over = to_size && qint64(fitted.bytes.size()) > qint64(opt.max_kb) * 1024;
            }
        }
        result.dst = publish_bytes(wanted, fitted.bytes, &progress);
    } else {
        result.dst = publish(wanted, [&](const fs::path& tmp) {
            guarded([&] {
                save(img, how, opt, tmp, progress);
                result.size = QSize(img.width(), img.height());
            });
            if (!may_keep)
                return;
            std::error_code size_ec;
            const auto written = fs::file_size(tmp, size_ec);
            if (size_ec)
                return;
            const std::string own = own_bytes();
            if (own.empty() || !saves_too_little(qint64(written), qint64(own.size()), opt.min_saving))
                return;
            FileSink out(tmp, &progress);
            out.write(own.data(), own.size());
            out.close();
            result.size = opened.upright;
            result.kept = true;
        });
    }
    result.after = qint64(fs::file_size(result.dst, ec));
    if (ec)
        throw FileProblem::from_error(ec, to_qstring(result.dst.filename()), false);
    if (opt.keep_dates) {
        // The file is whole by now: a time the file system refuses leaves
        // it with the time it was written.
        const auto when = fs::last_write_time(src, ec);
        if (!ec)
            fs::last_write_time(result.dst, when, ec);
    }
    return result;
}

}  // namespace

qint64 decoded_bytes(const fs::path& src, const ImageOptions& opt)
{
    std::optional<Header> header;
    {
        // A header that cannot be read adds to libvips' error buffer, which
        // must not happen while a failing image runs alone to read its own.
        std::shared_lock side_by_side(vips_gate());
        header = read_header(src);
    }
    if (!header)
        return -1;
    QSize decoded = header->upright;
    if (header->jpeg) {
        // The decoder rounds a shrunk side up.
        const int factor = jpeg_shrink(header->upright, scaled_size(header->upright, opt));
        decoded = QSize((decoded.width() + factor - 1) / factor, (decoded.height() + factor - 1) / factor);
    }
    return qint64(decoded.width()) * decoded.height() * std::max(4, header->bytes_per_pixel);
}

ImageResult process_image(const fs::path& src, const fs::path& out_dir, const ImageOptions& opt,
                          const Progress& progress)
{
    // Only the library's own failures can hold another image's text.
    return own_errors<LibraryFailure>([&] { return process(src, out_dir, opt, progress); });
}

}  // namespace tovalin::core
