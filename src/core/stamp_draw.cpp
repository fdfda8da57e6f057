#include "core/stamp_draw.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <QTransform>

#include <cmath>
#include <memory>
#include <mutex>
#include <set>

namespace tovalin::core {

namespace {

// The families the stamp asks for, Latin first: Qt takes, for each run of
// the text, the first family that writes its script, so Arabic runs (and the
// digits and marks inside them) come from the Arabic face.
const QStringList FAMILIES = {QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans Arabic")};

// Registers the fonts of `dir` with Qt, each file once per process: the
// window has registered them already, the command line and the tests have
// not.
void _load_fonts(const fs::path& dir)
{
    if (dir.empty())
        return;
    static std::mutex mutex;
    static std::set<QString> loaded;
    const std::lock_guard lock(mutex);
    const QDir folder(to_qstring(dir));
    for (const QString& name : folder.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name)) {
        const QString path = folder.absoluteFilePath(name);
        if (loaded.insert(path).second)
            QFontDatabase::addApplicationFont(path);
    }
}

// One text laid out: its lines, each as wide as its own text, and the box
// they fill together (centred on one another).
struct Laid
{
    std::vector<std::unique_ptr<QTextLayout>> lines;
    qreal width = 0;
    qreal height = 0;
};

Laid _lay_out(const QString& text, const QFont& font, QPaintDevice* device)
{
    Laid laid;
    // The paragraph's direction is the text's own, whatever the window's
    // language: an Arabic stamp reads right to left in a Latin document.
    QTextOption option;
    option.setTextDirection(reads_right_to_left(text) ? Qt::RightToLeft : Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    QString body = text;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const QString& piece : body.split(u'\n')) {
        auto layout = std::make_unique<QTextLayout>(piece, font, device);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        if (line.isValid()) {
            // Laid out once unbounded to learn its width, then again that
            // wide, so that a right-to-left line starts at 0 and not at the
            // far end of an endless line.
            line.setLineWidth(1e6);
            line.setLineWidth(line.naturalTextWidth());
            line.setPosition(QPointF(0, laid.height));
            laid.width = std::max(laid.width, line.naturalTextWidth());
            laid.height += line.height();
        }
        layout->endLayout();
        laid.lines.push_back(std::move(layout));
    }
    return laid;
}

}  // namespace

std::string draw_stamps(const std::vector<QString>& texts, const StampOptions& options)
{
    _load_fonts(options.font_dir);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&out);
        // One unit a point: the font size and the page box are in points.
        writer.setResolution(72);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QFont font;
        font.setFamilies(FAMILIES);
        font.setPointSizeF(std::max(options.font_size, 0.5));
        // Shapes and advances as the font designs them, not fitted to a
        // screen's pixels.
        font.setHintingPreference(QFont::PreferNoHinting);
        font.setKerning(true);
        const QFont device_font(font, &writer);

        std::vector<Laid> laid;
        std::vector<QSizeF> pages;
        QTransform turn;
        turn.rotate(-options.rotation);
        for (const QString& text : texts) {
            laid.push_back(_lay_out(text, device_font, &writer));
            const QRectF box = turn.mapRect(QRectF(-laid.back().width / 2, -laid.back().height / 2, laid.back().width,
                                                   laid.back().height));
            // Qt's pages measure whole points; the text is centred in its
            // page, at most half a point off the box's edges.
            pages.emplace_back(std::max(1.0, std::ceil(box.width())), std::max(1.0, std::ceil(box.height())));
        }

        const auto size = [&](std::size_t i) {
            return QPageSize(pages[i], QPageSize::Point, QString(), QPageSize::ExactMatch);
        };
        if (!texts.empty())
            writer.setPageSize(size(0));
        QPainter painter(&writer);
        const QColor colour(QRgb(0xff000000u | (options.colour & 0xffffffu)));
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i > 0) {
                writer.setPageSize(size(i));
                writer.newPage();
            }
            painter.save();
            painter.setPen(colour);
            painter.translate(pages[i].width() / 2, pages[i].height() / 2);
            painter.rotate(-options.rotation);
            const Laid& l = laid[i];
            for (const auto& line : l.lines) {
                if (line->lineCount() == 0)
                    continue;
                const qreal x = -l.width / 2 + (l.width - line->lineAt(0).naturalTextWidth()) / 2;
                line->draw(&painter, QPointF(x, -l.height / 2));
            }
            painter.restore();
        }
    }
    return bytes.toStdString();
}

}  // namespace tovalin::core
