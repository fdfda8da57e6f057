/*
 * Exercises the PDF and image engine end to end on files it makes itself and writes what it saw as
 * a text report. The steps in run share one temporary folder: the photo made during setup feeds
 * the image and img2pdf steps, and the three-page PDF made for merge feeds split and pdf2img. The
 * measured sizes and counts are recorded as text, not compared, so only an exception turns the
 * result to 1. The first failure ends the steps, yet the report is still written.
 */
#include "selftest.h"

#include "core/convert/convert.h"
#include "core/image/images.h"
#include "core/pdf/pdf.h"
#include "core/platform.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QStringList>
#include <QTemporaryDir>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <typeinfo>


namespace tovalin::selftest {

namespace fs = std::filesystem;
using namespace core;

namespace {

QString size_text(int w, int h)
{
    return QStringLiteral("(%1, %2)").arg(w).arg(h);
}

}  // namespace

bool requested(int argc, char** argv)
{
    // The count is tested first, so argv[1] is read only when it exists.
    return argc >= 3 && std::strcmp(argv[1], "--selftest") == 0;
}

int run(const QString& report_path, const std::function<void(const char* step)>& before_step)
{
    QStringList lines;
    bool ok = true;
    const char* step = "setup";
    // The name is stored before the hook runs, so a failure thrown by the hook is reported under
    // the step it was meant for.
    const auto enter = [&](const char* name) {
        step = name;
        if (before_step)
            before_step(name);
    };

    try {
        enter("setup");
        QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/tovalin-XXXXXX"));
        if (!tmp.isValid())
            throw std::runtime_error(("cannot create a temporary folder: " + tmp.errorString()).toStdString());
        tmp.setAutoRemove(false);  // left in place for inspection
        const fs::path d = to_path(tmp.path());

        const fs::path src = d / "t.jpg";
        write_noise_photo(src, 1600, 1000);

        enter("image");
        ImageOptions opt;
        opt.max_w = 800;
        opt.fmt = QStringLiteral("webp");
        const ImageResult r = process_image(src, d, opt);
        lines << QStringLiteral("image %1->%2 %3").arg(r.before).arg(r.after).arg(size_text(r.size.width(), r.size.height()));

        enter("merge");
        const fs::path p = d / "a.pdf";
        write_blank_pdf(p, 3, 300, 400);
        lines << QStringLiteral("merge pages=%1").arg(page_count(merge({p, p}, d / "m.pdf")));

        enter("split");
        lines << QStringLiteral("split files=%1").arg(split(p, d / "s", QStringLiteral("each")).size());

        enter("img2pdf");
        lines << QStringLiteral("img2pdf pages=%1").arg(page_count(images_to_pdf({src}, d / "i.pdf", QStringLiteral("a4"))));

        enter("pdf2img");
        std::unique_ptr<QGuiApplication> app;
        if (!QCoreApplication::instance()) {
            // No windows are made: the offscreen platform works with or
            // without a display.
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            // QGuiApplication takes argc by reference and keeps using both it and argv, so they
            // are static and outlive the object.
            static int argc = 1;
            static char name[] = "tovalin";
            static char* argv[] = {name, nullptr};
            app = std::make_unique<QGuiApplication>(argc, argv);
        }
        const auto outs = pdf_to_images(p, d / "img", QStringLiteral("png"), 72);
        // With no output file the size is an invalid QSize, which prints as (-1, -1).
        const QSize first = outs.empty() ? QSize() : QImageReader(to_qstring(outs.front())).size();
        lines << QStringLiteral("pdf2img files=%1 size=%2").arg(outs.size()).arg(size_text(first.width(), first.height()));

        lines << QStringLiteral("OK");
    } catch (const PdfProblem& e) {
        // Lines of the steps already done stay in the report, which then ends with the failure in
        // place of OK.
        ok = false;
        lines << QStringLiteral("FAILED in step %1: PdfProblem (%2): %3")
                     .arg(QLatin1StringView(step), QString::fromLatin1(core::name(e.code)), e.message());
    } catch (const std::exception& e) {
        ok = false;
        lines << QStringLiteral("FAILED in step %1: %2: %3")
                     .arg(QLatin1StringView(step), QString::fromStdString(platform::type_name(typeid(e))), QString::fromUtf8(e.what()));
    } catch (...) {
        ok = false;
        lines << QStringLiteral("FAILED in step %1: unknown failure").arg(QLatin1StringView(step));
    }

    QFile report(report_path);
    if (!report.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(("cannot write the report " + report_path + ": " + report.errorString()).toStdString());
    const QByteArray bytes = lines.join(u'\n').toUtf8();
    // QFile buffers writes, so a full disk may show up only at the flush; both results are checked
    // before the report counts as written.
    if (report.write(bytes) != bytes.size() || !report.flush())
        throw std::runtime_error(("cannot write the report " + report_path + ": " + report.errorString()).toStdString());
    return ok ? 0 : 1;
}

}  // namespace tovalin::selftest
