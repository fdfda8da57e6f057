/*
 * Turns the form into stamp options, previews the first stamped page and writes the stamped PDF.
 * Edits restart one short timer, and its timeout calls refresh_preview(), which has a render
 * worker draw the page and post it back to this thread. The enlarged window goes through the same
 * drawing code with its own tether, so renewing one drawing doesn't drop the other. Preview and
 * job both take their settings from options(), so they describe the same stamp.
 */
#include "ui/stamp_tab.h"

#include "core/render/stamp_preview.h"
#include "i18n.h"
#include "naming.h"
#include "settings.h"
#include "ui/page_strip.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QEvent>
#include <QScreen>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovalin::ui {

namespace {

using Kind = core::StampOptions::Kind;
using Digits = core::StampOptions::Digits;

// The preview's box, in device-independent pixels.
constexpr QSize PREVIEW{200, 264};

// A swatch of `rgb` for the colour button.
QIcon _swatch(unsigned rgb)
{
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // With a pen one wide, an edge at 1.5 covers just the pixel from 1 to 2, so the outline stays
    // sharp. The grey keeps the swatch visible when its colour is close to the button's.
    p.setPen(QPen(QColor(128, 128, 128), 1));
    p.setBrush(QColor::fromRgb(QRgb(rgb)));
    p.drawRoundedRect(QRectF(1.5, 1.5, 15, 15), 3, 3);
    return QIcon(pixmap);
}

QSpinBox* _spin(int low, int high, int value, const QString& suffix = {})
{
    auto* spin = new QSpinBox;
    // The range goes first: a new spin box allows 0 to 99 and would cut a starting value of 100
    // down to 99.
    spin->setRange(low, high);
    spin->setValue(value);
    spin->setSuffix(suffix);
    return spin;
}

}  // namespace

StampTab::StampTab(MainWindow* win) : SingleTab(win, "stamp")
{
    kind = new QComboBox;
    // Each item carries its enum value as data, so the code reads currentData() and depends
    // neither on the item's index nor on its translated label.
    kind->addItem(tovalin::tr("stamp_numbers"), int(Kind::numbers));
    kind->addItem(tovalin::tr("stamp_text_kind"), int(Kind::text));
    format = new QLineEdit(tovalin::tr("stamp_format_default"));
    text = new QLineEdit(tovalin::tr("stamp_text_default"));
    digits = new QComboBox;
    digits->addItem(tovalin::tr("digits_western"), int(Digits::western));
    digits->addItem(tovalin::tr("digits_arabic"), int(Digits::arabic_indic));
    first = _spin(0, 99999, 1);
    spec = ltr_edit({}, u"1-3,5,8-"_s);
    position = new QComboBox;
    // The first entry becomes the current one when it is added, so bottom centre is the starting
    // position, which _kind_changed() counts as untouched.
    const std::pair<const char*, core::StampPosition> places[] = {
        {"pos_bottom_centre", core::StampPosition::bottom_centre}, {"pos_bottom_start", core::StampPosition::bottom_start},
        {"pos_bottom_end", core::StampPosition::bottom_end},       {"pos_top_centre", core::StampPosition::top_centre},
        {"pos_top_start", core::StampPosition::top_start},         {"pos_top_end", core::StampPosition::top_end},
        {"pos_middle", core::StampPosition::middle}};
    for (const auto& [key, place] : places)
        position->addItem(tovalin::tr(key), int(place));
    margin = _spin(0, 400, 28);
    size = _spin(4, 400, 12);
    colour_btn = new QPushButton;
    colour_btn->setIcon(_swatch(colour));
    colour_btn->setText(tovalin::tr("stamp_colour_choose"));
    connect(colour_btn, &QPushButton::clicked, this, [this] {
        const QColor chosen = QColorDialog::getColor(QColor::fromRgb(QRgb(colour)), this, tovalin::tr("stamp_colour"));
        // Cancelling the dialog gives an invalid colour, and the old one stays.
        if (!chosen.isValid())
            return;
        // rgb() sets the alpha byte, which the mask drops: 0xFFFF0000 is kept as 0xFF0000.
        colour = unsigned(chosen.rgb() & 0xFFFFFF);
        _show_colour();
        // The colour lives in a plain field with no change signal, so the timer is started by
        // hand.
        preview_timer.start();
    });
    opacity = _spin(5, 100, 100, u" %"_s);
    rotation = _spin(-180, 180, 0, u"°"_s);
    behind = new QCheckBox(tovalin::tr("stamp_behind"));
    name = ltr_edit();

    // Related choices share a row, so that the form fits a small screen
    // beside its preview.
    const auto row_of = [](std::initializer_list<std::pair<QWidget*, const char*>> parts) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        bool first_part = true;
        for (const auto& [widget, key] : parts) {
            // The first widget gets no label of its own because the form row already has one. A
            // null key means neither a label nor an accessible name, as for the colour button,
            // which shows its own text.
            if (!first_part && key) {
                auto* label = new QLabel(tovalin::tr(key));
                label->setBuddy(widget);
                row->addWidget(label);
            }
            if (key)
                widget->setAccessibleName(tovalin::tr(key));
            // Line edits take the spare width; other widgets keep their natural size.
            row->addWidget(widget, qobject_cast<QLineEdit*>(widget) ? 1 : 0);
            first_part = false;
        }
        row->addStretch();
        return row;
    };
    form->addRow(tovalin::tr("stamp_kind"), kind);
    form->addRow(tovalin::tr("stamp_format"), row_of({{format, "stamp_format"}, {digits, "stamp_digits"}}));
    form->addRow(tovalin::tr("stamp_text"), text);
    form->addRow(tovalin::tr("stamp_pages"), row_of({{spec, "stamp_pages"}, {first, "stamp_first"}}));
    QHBoxLayout* placing = row_of({{position, "stamp_position"}, {margin, "stamp_margin"}});
    // The row ends in a stretch, so the last index puts the box just before it: with position,
    // label, margin and stretch the count is 4 and the box goes in at 3.
    placing->insertWidget(placing->count() - 1, behind);
    form->addRow(tovalin::tr("stamp_position"), placing);
    form->addRow(tovalin::tr("stamp_size"),
                 row_of({{size, "stamp_size"}, {colour_btn, nullptr}, {opacity, "stamp_opacity"}, {rotation, "stamp_rotation"}}));
    form->addRow(tovalin::tr("pdf_name"), name);
    form->addRow(tovalin::tr("password"), pw);
    form->addRow(QString(), keep_pw);
    add_strip(spec, false);

    preview = new QLabel(tovalin::tr("stamp_no_preview"));
    preview->setObjectName(u"preview"_s);
    preview->setAlignment(Qt::AlignCenter);
    preview->setWordWrap(true);
    // The extra 12 leave 6 pixels on each side of the largest picture. A fixed size keeps the form
    // from shifting when text gives way to a page.
    preview->setFixedSize(PREVIEW + QSize(12, 12));
    preview->setAccessibleName(tovalin::tr("stamp_preview"));
    preview->setToolTip(tovalin::tr("stamp_enlarge_tip"));
    preview->installEventFilter(this);
    enlarge_btn = new QPushButton(tovalin::tr("stamp_enlarge"));
    enlarge_btn->setToolTip(tovalin::tr("stamp_enlarge_tip"));
    connect(enlarge_btn, &QPushButton::clicked, this, &StampTab::show_enlarged);

    // The form beside the preview of the first stamped page.
    v->addWidget(picker);
    v->addWidget(strip);
    // Laid out here and not by place(), which would stack the form across the full width with no
    // room beside it for the preview.
    auto* row = new QHBoxLayout;
    row->addLayout(form, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(preview);
    side->addWidget(enlarge_btn);
    side->addStretch(1);
    row->addLayout(side);
    v->addLayout(row);
    v->addStretch(1);
    v->addWidget(out);
    finish_layout();

    // Starting a running timer begins its wait again, so a burst of typing leads to one drawing,
    // 250 ms after the last change.
    preview_timer.setSingleShot(true);
    preview_timer.setInterval(250);
    connect(&preview_timer, &QTimer::timeout, this, &StampTab::refresh_preview);
    // The overload without arguments is chosen on purpose: start(int) would take a spin box's new
    // value as the interval in milliseconds.
    for (QLineEdit* edit : {format, text, spec})
        connect(edit, &QLineEdit::textChanged, &preview_timer, qOverload<>(&QTimer::start));
    for (QComboBox* box : {digits, position})
        connect(box, &QComboBox::currentIndexChanged, &preview_timer, qOverload<>(&QTimer::start));
    for (QSpinBox* spin : {first, margin, size, opacity, rotation})
        connect(spin, &QSpinBox::valueChanged, &preview_timer, qOverload<>(&QTimer::start));
    connect(behind, &QCheckBox::toggled, &preview_timer, qOverload<>(&QTimer::start));
    connect(kind, &QComboBox::currentIndexChanged, this, &StampTab::_kind_changed);
    connect(picker, &PdfPicker::counted, &preview_timer, qOverload<>(&QTimer::start));
    // The list was filled before its signal was connected, so the first enabling of fields is done
    // by hand.
    _kind_changed();
}

void StampTab::_show_colour()
{
    colour_btn->setIcon(_swatch(colour));
    colour_btn->setToolTip(QColor::fromRgb(QRgb(colour)).name());
}

void StampTab::_kind_changed()
{
    const bool numbers = kind->currentData().toInt() == int(Kind::numbers);
    for (QWidget* w : std::initializer_list<QWidget*>{format, digits, first})
        w->setEnabled(numbers);
    text->setEnabled(!numbers);
    // A stamp starts as a watermark across the page, numbers as a footer;
    // what the user changed stays.
    if (!numbers && position->currentData().toInt() == int(core::StampPosition::bottom_centre) &&
        rotation->value() == 0 && size->value() == 12) {
        // Reached only while position, rotation and size all hold the numbering defaults. A fresh
        // form goes from bottom centre, 0° and 12 to middle, 45° and 60; with the size at 14,
        // nothing here changes.
        position->setCurrentIndex(position->findData(int(core::StampPosition::middle)));
        rotation->setValue(45);
        size->setValue(60);
        opacity->setValue(30);
    } else if (numbers && position->currentData().toInt() == int(core::StampPosition::middle) &&
               rotation->value() == 45 && size->value() == 60) {
        // The way back asks for the watermark's position, angle and size together, so a stamp
        // turned to 30° keeps its settings when numbers are chosen.
        position->setCurrentIndex(position->findData(int(core::StampPosition::bottom_centre)));
        rotation->setValue(0);
        size->setValue(12);
        opacity->setValue(100);
    }
    name->setPlaceholderText(picker->path.isEmpty()
                                 ? QString()
                                 : stamp_name(core::to_path(picker->path), numbers));
    preview_timer.start();
}

core::StampOptions StampTab::options() const
{
    // Reads widgets, so it belongs on the interface thread. The returned object is a separate
    // value that a worker can use while the form goes on changing.
    core::StampOptions o;
    o.kind = Kind(kind->currentData().toInt());
    o.format = format->text();
    o.digits = Digits(digits->currentData().toInt());
    o.first = first->value();
    o.text = text->text();
    o.pages = spec->text().trimmed();
    o.position = core::StampPosition(position->currentData().toInt());
    o.margin = margin->value();
    o.font_size = size->value();
    o.colour = colour;
    // The form holds a percentage and the options a fraction: 30 becomes 0.3.
    o.opacity = opacity->value() / 100.0;
    o.rotation = rotation->value();
    o.behind = behind->isChecked();
    o.font_dir = core::to_path(resource("assets", "fonts"));
    return o;
}

void StampTab::refresh_preview()
{
    const bool numbers = kind->currentData().toInt() == int(Kind::numbers);
    name->setPlaceholderText(picker->path.isEmpty()
                                 ? QString()
                                 : stamp_name(core::to_path(picker->path), numbers));
    if (picker->path.isEmpty() || picker->pages <= 0) {
        preview->setPixmap({});
        preview->setText(tovalin::tr("stamp_no_preview"));
        return;
    }
    // The earlier preview's work is dropped: only the last one shows.
    previewer.renew();
    // Numbers this request, so that _previewed() can tell the newest result from an older one.
    const int ticket = ++preview_ticket;
    preview_pending = true;
    const qreal ratio = devicePixelRatioF();
    // The picture is asked for in device pixels: at a ratio of 2, the 200 by 264 box becomes 400
    // by 528, which stays sharp on a dense screen.
    const QSize fit(qRound(PREVIEW.width() * ratio), qRound(PREVIEW.height() * ratio));
    _draw_stamped(previewer, fit, [this, ticket](const QImage& image, const QString& why) { _previewed(ticket, image, why); });
}

void StampTab::_draw_stamped(Tether& tether, QSize fit, std::function<void(const QImage&, const QString&)> then)
{
    // Path, options and password are copied here, before the work starts, since the worker must
    // not touch widgets.
    workers().run(Work::render, tether.link(),
                  [src = core::to_path(picker->path), o = options(), fit, password = picker->password,
                   then = std::move(then)](Link& link) {
                      QImage image;
                      QString why;
                      try {
                          image = core::stamp_preview(src, o, fit, password);
                      } catch (...) {
                          // A failure travels back as text with a null image, which _show_page()
                          // takes as the sign to show the reason.
                          why = Tab::explain(std::current_exception());
                      }
                      link.post([then, image, why] { then(image, why); });
                  });
}

bool StampTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == preview && event->type() == QEvent::MouseButtonDblClick) {
        show_enlarged();
        // Returning true ends the double click here; other events go on to the base class.
        return true;
    }
    return SingleTab::eventFilter(watched, event);
}

void StampTab::show_enlarged()
{
    if (picker->path.isEmpty() || picker->pages <= 0) {
        warn("need_pdf");
        return;
    }
    // The dialog deletes itself on closing and the QPointer then turns null, so a closed window is
    // built afresh while an open one is reused.
    if (!enlarged) {
        auto* dialog = new QDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(tovalin::tr("stamp_preview"));
        auto* page = new QLabel(tovalin::tr("stamp_drawing"));
        page->setObjectName(u"enlarged"_s);
        page->setAlignment(Qt::AlignCenter);
        page->setAccessibleName(tovalin::tr("stamp_preview"));
        auto* layout = new QVBoxLayout(dialog);
        layout->addWidget(page);
        enlarged = dialog;
    }
    // As large as most of the screen, the page's shape kept.
    const QRect room = screen()->availableGeometry();
    // Multiplied before dividing, as 8 / 10 alone is 0 in whole numbers. A free area of 1920 by
    // 1040 gives 1536 by 884.
    const QSize box(room.width() * 8 / 10, room.height() * 85 / 100);
    const qreal ratio = devicePixelRatioF();
    const QSize fit(qRound(box.width() * ratio), qRound(box.height() * ratio));
    enlarger.renew();
    _draw_stamped(enlarger, fit, [this](const QImage& image, const QString& why) {
        // The window may have been closed while the page was being drawn.
        if (!enlarged)
            return;
        _show_page(enlarged->findChild<QLabel*>(u"enlarged"_s), image, why);
        // The label now holds a page in place of the waiting text, so the window is fitted to it.
        enlarged->adjustSize();
    });
    enlarged->show();
    enlarged->raise();
}

void StampTab::_previewed(int ticket, const QImage& image, const QString& why)
{
    // A result numbered 4 that arrives when 5 is the newest is ignored, and the preview still
    // counts as pending.
    if (ticket != preview_ticket)
        return;
    preview_pending = false;
    _show_page(preview, image, why);
}

void StampTab::_show_page(QLabel* label, const QImage& image, const QString& why) const
{
    if (image.isNull()) {
        label->setPixmap({});
        label->setText(why);
        return;
    }
    // A page is paper: drawn on white.
    QImage page(image.size(), QImage::Format_RGB32);
    page.fill(Qt::white);
    // The painter is a temporary that ends with this statement, so it has let go of the image
    // before the image is converted.
    QPainter(&page).drawImage(0, 0, image);
    QPixmap pixmap = QPixmap::fromImage(page);
    // Undoes the enlargement made for dense screens: 400 by 528 pixels at a ratio of 2 take up 200
    // by 264 on the form.
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    // A label holds either text or a picture, and setting one clears the other, so the picture
    // must come last.
    label->setText({});
    label->setPixmap(pixmap);
}

void StampTab::start()
{
    const QString p = need_pdf();
    if (p.isEmpty())
        return;
    const core::StampOptions o = options();
    const fs::path src = core::to_path(p);
    // The suggested name is built by the same stamp_name() call as the placeholder in the name
    // field. An empty result ends the start before any job runs.
    const QString file_name =
        output_name(name->text(), stamp_name(src, o.kind == Kind::numbers));
    if (file_name.isEmpty())
        return;
    const fs::path target = join(out->dir_for(p), file_name);
    const bool keep = keep_pw->isChecked();
    // Set before the job for on_result() to read later: a typed password with the box unticked
    // gives true, and no password gives false.
    unprotected = !pw->text().isEmpty() && !keep;
    // Everything is captured by value, so later edits to the form don't reach the running job.
    run_job([src, o, target, password = pw->text(), keep](const core::Progress& progress) -> std::any {
        return with_signed_sources(core::stamp_pdf(src, o, target, password, progress, keep), {src}, {{src, password}});
    });
}

void StampTab::carry_from(Tab* old)
{
    if (auto* before = qobject_cast<StampTab*>(old)) {
        // The colour is a field and not a widget's value, so it is copied here and the button
        // redrawn to match.
        colour = before->colour;
        _show_colour();
    }
    SingleTab::carry_from(old);
    // The default numbering, left as it was, is the new language's.
    for (const char* code : {"ar", "en", "fr"})
        if (format->text() == tovalin::tr_in(code, "stamp_format_default"))
            format->setText(tovalin::tr("stamp_format_default"));
    preview_timer.start();
}

}  // namespace tovalin::ui
