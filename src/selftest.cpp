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

// glib, under libvips, names a struct member "signals", which Qt defines as a
// keyword macro.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace tovalin::selftest {

namespace fs = std::filesystem;
using namespace core;

namespace {

// The noise photograph: 1600 × 1000 RGB, Gaussian noise around mid-grey
// with a standard deviation of 50.
void make_photo(const fs::path& path)
{
    std::vector<vips::VImage> bands;
    for (int b = 0; b < 3; ++b)
        bands.push_back(vips::VImage::gaussnoise(1600, 1000, vips::VImage::option()->set("mean", 128.0)->set("sigma", 50.0)));
    vips::VImage rgb = vips::VImage::bandjoin(bands).cast(VIPS_FORMAT_UCHAR).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    rgb.jpegsave(to_qstring(path).toUtf8().constData());
}

// Three blank pages of 300 × 400 points.
void make_blank_pdf(const fs::path& path)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper pages(pdf);
    for (int i = 0; i < 3; ++i) {
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Page /MediaBox [0 0 300 400] /Resources << >> >>"));
        page.replaceKey("/Contents", pdf.newStream(""));
        pages.addPage(QPDFPageObjectHelper(page), false);
    }
    // QPDFWriter keeps the name pointer until it is done: keep it alive.
    const QByteArray name = to_qstring(path).toUtf8();
    QPDFWriter writer(pdf, name.constData());
    writer.write();
}

QString size_text(int w, int h)
{
    return QStringLiteral("(%1, %2)").arg(w).arg(h);
}

}  // namespace

bool requested(int argc, char** argv)
{
    return argc >= 3 && std::strcmp(argv[1], "--selftest") == 0;
}

int run(const QString& report_path, const std::function<void(const char* step)>& before_step)
{
    QStringList lines;
    bool ok = true;
    const char* step = "setup";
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
        make_photo(src);

        enter("image");
        ImageOptions opt;
        opt.max_w = 800;
        opt.fmt = QStringLiteral("webp");
        const ImageResult r = process_image(src, d, opt);
        lines << QStringLiteral("image %1->%2 %3").arg(r.before).arg(r.after).arg(size_text(r.size.width(), r.size.height()));

        enter("merge");
        const fs::path p = d / "a.pdf";
        make_blank_pdf(p);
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
            static int argc = 1;
            static char name[] = "tovalin";
            static char* argv[] = {name, nullptr};
            app = std::make_unique<QGuiApplication>(argc, argv);
        }
        const auto outs = pdf_to_images(p, d / "img", QStringLiteral("png"), 72);
        const QSize first = outs.empty() ? QSize() : QImageReader(to_qstring(outs.front())).size();
        lines << QStringLiteral("pdf2img files=%1 size=%2").arg(outs.size()).arg(size_text(first.width(), first.height()));

        lines << QStringLiteral("OK");
    } catch (const PdfProblem& e) {
        ok = false;
        lines << QStringLiteral("FAILED in step %1: PdfProblem (%2): %3")
                     .arg(QLatin1StringView(step), QString::fromStdString(e.code), e.message());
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
    if (report.write(bytes) != bytes.size() || !report.flush())
        throw std::runtime_error(("cannot write the report " + report_path + ": " + report.errorString()).toStdString());
    return ok ? 0 : 1;
}

}  // namespace tovalin::selftest
