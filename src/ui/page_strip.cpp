#include "ui/page_strip.h"

#include "core/pdf/pdf.h"
#include "core/render/page_renderer.h"
#include "i18n.h"
#include "report.h"
#include "ui/theme.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QFileInfo>
#include <QItemSelection>
#include <map>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextOption>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

using namespace Qt::StringLiterals;

namespace tovalin::ui {

// The pages the renderer is asked for, nearest first; the strip replaces
// them whenever what is in view changes, so pages scrolled past are never
// rendered. The renderer sleeps on `wake` until there are some, or until its
// link asks it to stop.
struct RenderQueue
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<int> wanted;
};

// One row per page: its number (and rotation) as text, its thumbnail as
// decoration once rendered, "Page 7" for screen readers.
class PageModel : public QAbstractListModel
{
public:
    explicit PageModel(QObject* parent) : QAbstractListModel(parent)
    {
        thumbs.setMaxCost(int(PageStrip::CACHE_BYTES / 1024));
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(rotations.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const int page = index.row();
        switch (role) {
        case Qt::DisplayRole: {
            QString text = QString::number(page + 1);
            if (const int degrees = rotations[std::size_t(page)])
                text += u" · "_s + QString::number(degrees) + u'°';
            return text;
        }
        case Qt::AccessibleTextRole:
        case Qt::ToolTipRole:
            return tovalin::tr("page_n", {{"n", page + 1}});
        case Qt::DecorationRole:
            if (const QImage* image = thumbs.object(page))
                return *image;
            return {};
        default:
            return {};
        }
    }

    void reset(std::vector<int> degrees)
    {
        beginResetModel();
        rotations = std::move(degrees);
        thumbs.clear();
        endResetModel();
    }

    void put(int page, const QImage& image)
    {
        // Cost in KiB, so that the budget fits an int.
        thumbs.insert(page, new QImage(image), std::max<int>(1, int(image.sizeInBytes() / 1024)));
        const QModelIndex at = index(page);
        emit dataChanged(at, at, {Qt::DecorationRole});
    }

    bool has(int page) const { return thumbs.contains(page); }

    std::vector<int> rotations;
    // Reading a thumbnail marks it as recently used.
    mutable QCache<int, QImage> thumbs;
};

namespace {

constexpr int PAD = 6;
// Pages rendered between two openings of the document (see _render).
constexpr int RENDERS_PER_OPEN = 48;

// A thumbnail above its page number, the picked ones framed in the accent.
class ThumbDelegate : public QStyledItemDelegate
{
public:
    explicit ThumbDelegate(PageStrip* strip) : QStyledItemDelegate(strip), strip(strip) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {PageStrip::THUMB.width() + 2 * PAD, PageStrip::THUMB.height() + option.fontMetrics.height() + 3 * PAD};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const bool picked = option.state & QStyle::State_Selected;
        PageRunView::paint_cell(p, option);

        const QRectF box(option.rect.x() + PAD, option.rect.y() + PAD, PageStrip::THUMB.width(), PageStrip::THUMB.height());
        const QImage image = index.data(Qt::DecorationRole).value<QImage>();
        if (!image.isNull()) {
            QSizeF size = image.deviceIndependentSize();
            size = size.scaled(box.size(), Qt::KeepAspectRatio);
            QRectF page(QPointF(), size);
            page.moveCenter(box.center());
            // Pages without a background of their own are white paper.
            p->fillRect(page, Qt::white);
            p->drawImage(page, image);
            p->setPen(QPen(QColor(0, 0, 0, 60), 1));
            p->setBrush(Qt::NoBrush);
            p->drawRect(page);
        } else {
            // Not rendered yet: a blank sheet of the usual shape.
            QRectF page(QPointF(), QSizeF(box.height() / std::sqrt(2.0), box.height()));
            page.moveCenter(box.center());
            QColor blank = option.palette.color(QPalette::Text);
            blank.setAlpha(28);
            p->setPen(Qt::NoPen);
            p->setBrush(blank);
            p->drawRoundedRect(page, 2, 2);
        }

        const QRectF label(option.rect.x(), box.bottom() + PAD / 2.0, option.rect.width(),
                           option.fontMetrics.height() + PAD / 2.0);
        // The accent as text, in the shade that reads on this theme's
        // background (dark text: the light theme).
        const QColor ink = option.palette.color(QPalette::Text);
        p->setPen(picked ? brand_colour(ink.lightness() < 128 ? u"light"_s : u"dark"_s) : ink);
        p->setFont(option.font);
        // Numbers and the arrow read left to right in either window direction.
        QTextOption centred(Qt::AlignCenter);
        centred.setTextDirection(Qt::LeftToRight);
        // A long label (page 1321, turned) keeps its two ends.
        const QString text = option.fontMetrics.elidedText(strip->label(index.row()), Qt::ElideMiddle,
                                                            option.rect.width() - 4);
        p->drawText(label, text, centred);
        p->restore();
    }

private:
    PageStrip* strip;
};

}  // namespace

// The renderer: opens its own document (one per thread: Qt Pdf's are not
// thread-safe) and renders the pages asked for, one at a time, each fitted
// into `fit` device pixels, until its link asks it to stop. The pages and
// their rotations are those the picker read with its count through the PDF
// engine, so a page tree that engine refuses never reaches the renderer;
// pages the renderer does not find are dropped. `strip` is only used by the
// calls posted through `link`, which run while the strip exists.
void PageStrip::_render(RenderQueue& queue, Link& link, PageStrip* strip, int ticket, const QString& path,
                        const QString& password, std::vector<int> rotations, QSize fit)
{
    std::unique_ptr<core::PageRenderer> doc;
    const auto open = [&] {
        try {
            doc = std::make_unique<core::PageRenderer>(core::to_path(path), password);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    if (!open()) {
        link.post([strip, ticket] { strip->_failed(ticket); });
        return;
    }
    if (doc->page_count() < int(rotations.size()))
        rotations.resize(std::size_t(doc->page_count()));
    const int count = int(rotations.size());
    link.post([strip, ticket, rotations] { strip->_opened(ticket, rotations); });

    int since_open = 0;
    for (;;) {
        int page = 0;
        {
            std::unique_lock guard(queue.lock);
            queue.wake.wait(guard, [&] { return link.stop_requested() || !queue.wanted.empty(); });
            if (link.stop_requested())
                return;
            page = queue.wanted.front();
            queue.wanted.pop_front();
        }
        if (page < 0 || page >= count)
            continue;
        // The renderer keeps what it parsed of every page it has drawn
        // (fonts, images, content): scrolling through a long document would
        // hold it all. A fresh document every so many pages lets it go.
        if (++since_open > RENDERS_PER_OPEN) {
            doc.reset();
            since_open = 1;
            if (!open())
                return;
        }
        // A page the renderer cannot load stays blank.
        const QImage image = doc->thumbnail(page, fit);
        link.post([strip, ticket, page, image] { strip->_rendered(ticket, page, image); });
    }
}

// --- PageStrip ---------------------------------------------------------------

PageStrip::PageStrip(QLineEdit* field, bool groups, QWidget* parent)
    : PageRunView(parent), field(field), groups(groups), pages_model(new PageModel(this))
{
    setObjectName(u"strip"_s);
    setAccessibleName(tovalin::tr("page_strip"));
    setModel(pages_model);
    setItemDelegate(new ThumbDelegate(this));
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    // Every thumbnail has the same size: the view never asks for all rows.
    setUniformItemSizes(true);
    setSpacing(2);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    run_keys = {{Qt::Key_Left, MoveLeft}, {Qt::Key_Right, MoveRight}, {Qt::Key_Home, MoveHome},
                {Qt::Key_End, MoveEnd}, {Qt::Key_PageUp, MovePageUp}, {Qt::Key_PageDown, MovePageDown}};
    const int item_height = THUMB.height() + fontMetrics().height() + 3 * PAD;
    setFixedHeight(item_height + 4 * spacing() + horizontalScrollBar()->sizeHint().height() + 2 * frameWidth() + 2);
    setVisible(false);

    want_timer.setSingleShot(true);
    want_timer.setInterval(30);
    connect(&want_timer, &QTimer::timeout, this, &PageStrip::_want);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, &want_timer, qOverload<>(&QTimer::start));
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Drawn at once, not at the next repaint.
        viewport()->update();
        if (!syncing)
            _picked();
    });
    connect(field, &QLineEdit::textEdited, this, &PageStrip::_typed);
}

// The renderer's tether cuts its link: it stops, and what it still sends
// vanishes.
PageStrip::~PageStrip() = default;

int PageStrip::running_renders()
{
    return workers().running(Work::render);
}

int PageStrip::pages() const
{
    return pages_model->rowCount();
}

void PageStrip::show_turn(int degrees)
{
    turn = ((degrees % 360) + 360) % 360;
    viewport()->update();
}

QString PageStrip::label(int page) const
{
    if (page < 0 || page >= pages_model->rowCount())
        return {};
    const int degrees = pages_model->rotations[std::size_t(page)];
    const bool picked = selectionModel()->isSelected(pages_model->index(page));
    QString text = QString::number(page + 1);
    if (turn && picked)
        return text + u" · "_s + QString::number(degrees) + u"° → "_s + QString::number((degrees + turn) % 360) + u'°';
    if (degrees)
        text += u" · "_s + QString::number(degrees) + u'°';
    return text;
}

bool PageStrip::has_thumbnail(int page) const
{
    return pages_model->has(page);
}

void PageStrip::stop_worker()
{
    // The renderer hears the stop at once, even while it waits for pages,
    // and what it still sends vanishes.
    renderer.renew();
    queue.reset();
}

void PageStrip::show_pdf(const QString& path, const QString& password, std::vector<int> rotations)
{
    if (rotations.empty()) {
        clear_pdf();
        return;
    }
    const QFileInfo info(path);
    const QString key = QStringList{path, password, QString::number(info.size()),
                                    QString::number(info.lastModified().toMSecsSinceEpoch())}
                            .join(QChar(0));
    if (key == shown && queue)
        return;
    clear_pdf();
    shown = key;
    queue = std::make_shared<RenderQueue>();
    // Locking the queue before waking the renderer makes sure it is either
    // asleep, and woken, or yet to look at its link.
    renderer.renew([queue = queue] {
        { std::lock_guard guard(queue->lock); }
        queue->wake.notify_all();
    });
    const qreal ratio = devicePixelRatioF();
    const QSize fit(qRound(THUMB.width() * ratio), qRound(THUMB.height() * ratio));
    workers().run(Work::render, renderer.link(),
                  [queue = queue, strip = this, ticket = ticket, path, password, rotations = std::move(rotations), fit](
                      Link& link) mutable { _render(*queue, link, strip, ticket, path, password, std::move(rotations), fit); });
}

void PageStrip::clear_pdf()
{
    stop_worker();
    ++ticket;
    shown.clear();
    syncing = true;
    pages_model->reset({});
    syncing = false;
    setVisible(false);
}

void PageStrip::_opened(int for_ticket, const std::vector<int>& rotations)
{
    if (for_ticket != ticket)
        return;
    syncing = true;
    pages_model->reset(rotations);
    syncing = false;
    setVisible(!rotations.empty());
    // The pages the field names already, or those carried over when it
    // names none.
    _typed();
    if (!carried.empty() && selected_pages().empty())
        select_pages(carried);
    carried.clear();
    want_timer.start();
    emit opened();
}

void PageStrip::_failed(int for_ticket)
{
    if (for_ticket == ticket)
        clear_pdf();
}

void PageStrip::_rendered(int for_ticket, int page, const QImage& image)
{
    if (for_ticket != ticket || page >= pages_model->rowCount())
        return;
    QImage shown_image = image;
    shown_image.setDevicePixelRatio(devicePixelRatioF());
    pages_model->put(page, shown_image);
    emit rendered(page);
}

void PageStrip::_want()
{
    const int n = pages_model->rowCount();
    if (!queue || n == 0 || !isVisible())
        return;
    // The rows in view, found along the middle of the strip.
    const QRect area = viewport()->rect();
    int low = n;
    int high = -1;
    const int step = std::max(4, THUMB.width() / 3);
    for (int x = 0;; x += step) {
        const QModelIndex at = indexAt(QPoint(std::min(x, area.width() - 1), area.height() / 2));
        if (at.isValid()) {
            low = std::min(low, at.row());
            high = std::max(high, at.row());
        }
        if (x >= area.width() - 1)
            break;
    }
    if (high < 0)
        return;
    // One more on each side, so that a short scroll finds them ready.
    low = std::max(0, low - 1);
    high = std::min(n - 1, high + 1);
    std::deque<int> wanted;
    for (int page = low; page <= high; ++page)
        if (!pages_model->has(page))
            wanted.push_back(page);
    {
        std::lock_guard guard(queue->lock);
        queue->wanted = std::move(wanted);
    }
    queue->wake.notify_all();
}

void PageStrip::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    want_timer.start();
}

void PageStrip::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    want_timer.start();
}

std::vector<int> PageStrip::selected_pages() const
{
    std::vector<int> out;
    for (const QModelIndex& at : selectionModel()->selectedIndexes())
        out.push_back(at.row());
    std::sort(out.begin(), out.end());
    return out;
}

void PageStrip::carry_selection(std::vector<int> pages)
{
    carried = std::move(pages);
}

void PageStrip::select_pages(const std::vector<int>& pages)
{
    const std::vector<std::pair<int, int>> runs = core::page_runs(pages);
    // One range a run, so that "all" of a long document stays cheap.
    QItemSelection selection;
    for (const auto& [first, last] : runs)
        if (first >= 0 && last < pages_model->rowCount())
            selection.select(pages_model->index(first), pages_model->index(last));
    syncing = true;
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!runs.empty() && runs.front().first < pages_model->rowCount()) {
        const QModelIndex first = pages_model->index(runs.front().first);
        selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        scrollTo(first);
    }
    syncing = false;
}

namespace {

// The pages `text` names, as the job reads the field; none for blank text.
// Throws PdfProblem(core::PdfCode::range, …).
std::vector<int> named_pages(const QString& text, int n, bool groups)
{
    if (text.trimmed().isEmpty())
        return {};
    if (!groups)
        return core::parse_ranges(text, n);
    std::vector<int> out;
    for (const std::vector<int>& group : core::split_groups(u"ranges"_s, text, 1, n))
        out.insert(out.end(), group.begin(), group.end());
    return out;
}

}  // namespace

std::optional<std::vector<int>> PageStrip::pages_of(const QString& text, int n, bool groups)
{
    try {
        return named_pages(text, n, groups);
    } catch (const core::PdfProblem&) {
        return std::nullopt;
    }
}

void PageStrip::_picked()
{
    field->setText(core::ranges_text(selected_pages(), groups ? u';' : u','));
    mark_field(false);
}

void PageStrip::_typed()
{
    const int n = pages_model->rowCount();
    if (n == 0)
        return;
    try {
        select_pages(named_pages(field->text(), n, groups));
        mark_field(false);
    } catch (const core::PdfProblem& e) {
        mark_field(true, tovalin::tr("err_range", {{"d", ltr(e.detail)}}));
    }
}

void PageStrip::mark_field(bool invalid, const QString& why)
{
    if (field->property("invalid").toBool() == invalid && field->toolTip() == why)
        return;
    field->setProperty("invalid", invalid);
    field->setToolTip(why);
    // The style sheet reads the property only when the field is polished.
    field->style()->unpolish(field);
    field->style()->polish(field);
    field->update();
}

}  // namespace tovalin::ui
