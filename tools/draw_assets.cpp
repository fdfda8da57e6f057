// Draws the program's icon and logo into the folder named on the command line.
// Run at build time, so the pictures ship without binary files in the sources.

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

const QColor ACCENT(0xF5, 0x8A, 0x1F);

// The mark: an orange rounded square holding a white page with a folded
// corner, and on it a small landscape (an image) above two text lines.
void draw_mark(QPainter& p, const QRectF& box)
{
    const qreal s = box.width();
    QLinearGradient bg(box.topLeft(), box.bottomRight());
    bg.setColorAt(0, ACCENT.lighter(112));
    bg.setColorAt(1, ACCENT.darker(118));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(box, s * 0.22, s * 0.22);

    const QRectF page(box.left() + s * 0.24, box.top() + s * 0.14, s * 0.52, s * 0.72);
    const qreal fold = s * 0.16;
    QPainterPath sheet;
    sheet.moveTo(page.topLeft());
    sheet.lineTo(page.right() - fold, page.top());
    sheet.lineTo(page.right(), page.top() + fold);
    sheet.lineTo(page.bottomRight());
    sheet.lineTo(page.bottomLeft());
    sheet.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(sheet);

    QPainterPath corner;
    corner.moveTo(page.right() - fold, page.top());
    corner.lineTo(page.right() - fold, page.top() + fold);
    corner.lineTo(page.right(), page.top() + fold);
    corner.closeSubpath();
    p.setBrush(QColor(0xFF, 0xD3, 0xA6));
    p.drawPath(corner);

    // A hill and a sun: the "image" half of the program.
    const QRectF pic(page.left() + s * 0.06, page.top() + s * 0.2, page.width() - s * 0.12, s * 0.22);
    p.setBrush(QColor(0x2B, 0x31, 0x3D));
    p.drawRoundedRect(pic, s * 0.02, s * 0.02);
    QPainterPath hill;
    hill.moveTo(pic.left(), pic.bottom());
    hill.lineTo(pic.left() + pic.width() * 0.38, pic.top() + pic.height() * 0.35);
    hill.lineTo(pic.left() + pic.width() * 0.62, pic.top() + pic.height() * 0.7);
    hill.lineTo(pic.left() + pic.width() * 0.78, pic.top() + pic.height() * 0.5);
    hill.lineTo(pic.right(), pic.bottom());
    hill.closeSubpath();
    p.setBrush(ACCENT);
    p.drawPath(hill);
    p.setBrush(QColor(0xFF, 0xE0, 0x8A));
    p.drawEllipse(QPointF(pic.right() - pic.width() * 0.2, pic.top() + pic.height() * 0.28), s * 0.03, s * 0.03);

    // Two text lines: the "PDF" half.
    p.setBrush(QColor(0xC9, 0xCF, 0xD9));
    const qreal line_h = s * 0.045;
    p.drawRoundedRect(QRectF(pic.left(), pic.bottom() + s * 0.07, pic.width(), line_h), line_h / 2, line_h / 2);
    p.drawRoundedRect(QRectF(pic.left(), pic.bottom() + s * 0.15, pic.width() * 0.65, line_h), line_h / 2, line_h / 2);
}

bool draw_icon(const QString& path)
{
    QImage img(256, 256, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw_mark(p, QRectF(8, 8, 240, 240));
    p.end();
    return img.save(path, "PNG");
}

bool draw_logo(const QString& path)
{
    // Wide and bold enough to stay readable when scaled to 44 px high.
    QImage img(720, 192, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    draw_mark(p, QRectF(8, 8, 176, 176));
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(118);
    font.setWeight(QFont::Bold);
    p.setFont(font);
    p.setPen(ACCENT);
    p.drawText(QRectF(208, 0, 512, 192), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Tovalin"));
    p.end();
    return img.save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: draw_assets FOLDER\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    if (!draw_icon(dir + QStringLiteral("/icon.png")) || !draw_logo(dir + QStringLiteral("/logo.png"))) {
        std::fprintf(stderr, "draw_assets: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
