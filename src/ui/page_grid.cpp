#include "ui/page_grid.h"

#include "core/render/page_renderer.h"
#include "i18n.h"
#include "report.h"
#include "ui/theme.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QCache>
#include <QDrag>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextOption>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

using namespace Qt::StringLiterals;

namespace tovalin::ui {

namespace {

constexpr int PAD = 6;
// Pages rendered from one document between two openings of it: the
// renderer keeps what it parsed of every page it drew.
constexpr int RENDERS_PER_OPEN = 48;
// Documents the renderer keeps open at once.
constexpr std::size_t OPEN_DOCUMENTS = 3;
// The drag's own format: the pages come from the selection of the grid the
// drag started in.
const QString PAGES_MIME = u"application/x-tovalin-pages"_s;

// A thumbnail's key in the cache: the source's id and the page.
quint64 _key(int id, int page)
{
    return (quint64(quint32(id)) << 32) | quint32(page);
}

}  // namespace

// What the renderer is asked for, nearest first; the grid replaces the list
// whenever what is in view changes.
struct GridQueue
{
    struct Want
    {
        int id;
        QString path;
        QString password;
        int page;
        QSize fit;
    };
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Want> wanted;
};

// One row per placed page; its thumbnail comes from the cache of rendered
// pages, kept by source and page, so moving pages renders nothing again.
class GridModel : public QAbstractListModel
{
public:
    explicit GridModel(QObject* parent) : QAbstractListModel(parent)
    {
        thumbs.setMaxCost(int(PageGrid::CACHE_BYTES / 1024));
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(pages.size());
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return QAbstractListModel::flags(index) | Qt::ItemIsDragEnabled;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const core::PlacedPage& p = pages[std::size_t(index.row())];
        switch (role) {
        case Qt::AccessibleTextRole:
        case Qt::ToolTipRole:
            if (p.blank())
                return tovalin::tr("arrange_blank_page");
            return tovalin::tr("page_of", {{"n", p.page + 1}, {"d", sources[std::size_t(p.source)].name()}});
        default:
            return {};
        }
    }

    // The source's id: the same file keeps its id, and its thumbnails,
    // for as long as the grid lives.
    int id(int source) const
    {
        const auto it = ids.find(sources[std::size_t(source)].path);
        return it == ids.end() ? -1 : it->second;
    }

    // The rendered page, or null.
    const QImage* image(const core::PlacedPage& p) const
    {
        return p.blank() ? nullptr : thumbs.object(_key(id(p.source), p.page));
    }

    // The rotation the page shows in the output, in degrees.
    int shown_rotation(const core::PlacedPage& p) const
    {
        int own = 0;
        if (!p.blank()) {
            const auto& turns = sources[std::size_t(p.source)].rotations;
            if (std::size_t(p.page) < turns.size())
                own = turns[std::size_t(p.page)];
        }
        return ((own + p.turn) % 360 + 360) % 360;
    }

    void reset(const std::vector<GridSource>& s, const std::vector<core::PlacedPage>& p)
    {
        beginResetModel();
        sources = s;
        pages = p;
        for (const GridSource& source : sources)
            ids.try_emplace(source.path, int(ids.size()));
        endResetModel();
    }

    std::vector<GridSource> sources;
    std::vector<core::PlacedPage> pages;
    std::map<QString, int> ids;
    // Reading a thumbnail marks it as recently used.
    mutable QCache<quint64, QImage> thumbs;
};

// A page drawn turned as it will show, above its number and, with several
// files open, its file's name in the file's colour.
class GridDelegate : public QStyledItemDelegate
{
public:
    explicit GridDelegate(PageGrid* grid) : QStyledItemDelegate(grid), grid(grid) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        const int lines = grid->grid_model->sources.size() > 1 ? 2 : 1;
        return {grid->zoom() + 2 * PAD, grid->zoom() + lines * option.fontMetrics.height() + 3 * PAD};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        GridModel& model = *grid->grid_model;
        const core::PlacedPage& page = model.pages[std::size_t(index.row())];
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setRenderHint(QPainter::SmoothPixmapTransform);
        const bool picked = option.state & QStyle::State_Selected;
        PageRunView::paint_cell(p, option);

        const QRectF box(option.rect.x() + PAD, option.rect.y() + PAD, grid->zoom(), grid->zoom());
        const QImage* image = model.image(page);
        // The sheet as it shows before the page's own turn: a rendered
        // page's shape, or, for a blank page or one not rendered yet, its
        // neighbour's or the usual one.
        QSizeF sheet(1 / std::sqrt(2.0), 1);
        if (image && !image->isNull()) {
            sheet = image->deviceIndependentSize();
        } else if (page.blank()) {
            for (int r : {index.row() - 1, index.row() + 1}) {
                if (r < 0 || r >= model.rowCount() || model.pages[std::size_t(r)].blank())
                    continue;
                if (const QImage* near = model.image(model.pages[std::size_t(r)])) {
                    sheet = near->deviceIndependentSize();
                    if (model.pages[std::size_t(r)].turn % 180)
                        sheet.transpose();
                }
                break;
            }
        }
        const bool sideways = page.turn % 180 != 0;
        QSizeF shown = sideways ? sheet.transposed() : sheet;
        shown.scale(box.size(), Qt::KeepAspectRatio);
        const QSizeF drawn = sideways ? shown.transposed() : shown;
        p->save();
        p->translate(box.center());
        p->rotate(page.turn);
        const QRectF target(QPointF(-drawn.width() / 2, -drawn.height() / 2), drawn);
        if (image && !image->isNull()) {
            // Pages without a background of their own are white paper.
            p->fillRect(target, Qt::white);
            p->drawImage(target, *image);
            p->setPen(QPen(QColor(0, 0, 0, 60), 1));
            p->setBrush(Qt::NoBrush);
            p->drawRect(target);
        } else if (page.blank()) {
            p->fillRect(target, Qt::white);
            p->setPen(QPen(QColor(0, 0, 0, 90), 1, Qt::DashLine));
            p->setBrush(Qt::NoBrush);
            p->drawRect(target);
        } else {
            QColor blank = option.palette.color(QPalette::Text);
            blank.setAlpha(28);
            p->setPen(Qt::NoPen);
            p->setBrush(blank);
            p->drawRoundedRect(target, 2, 2);
        }
        p->restore();

        const QColor ink = option.palette.color(QPalette::Text);
        const QColor picked_ink = brand_colour(ink.lightness() < 128 ? u"light"_s : u"dark"_s);
        QRectF line(option.rect.x(), box.bottom() + PAD / 2.0, option.rect.width(), option.fontMetrics.height());
        p->setFont(option.font);
        p->setPen(picked ? picked_ink : ink);
        // Numbers read left to right in either window direction.
        QTextOption centred(Qt::AlignCenter);
        centred.setTextDirection(Qt::LeftToRight);
        p->drawText(line, ltr(option.fontMetrics.elidedText(grid->label(index.row()), Qt::ElideMiddle,
                                                            option.rect.width() - 4)),
                    centred);
        if (model.sources.size() > 1 && !page.blank()) {
            line.translate(0, option.fontMetrics.height());
            QColor colour = PageGrid::source_colour(page.source);
            // The same hue in the shade that reads on this theme.
            if (ink.lightness() >= 128)
                colour = colour.lighter(150);
            p->setPen(colour);
            // A file name keeps its own direction.
            QTextOption name(Qt::AlignCenter);
            p->drawText(line, option.fontMetrics.elidedText(grid->source_label(index.row()), Qt::ElideMiddle,
                                                            option.rect.width() - 4),
                        name);
        }
        p->restore();
    }

private:
    PageGrid* grid;
};

namespace {

// The renderer: opens the documents the grid asks for (on its own thread:
// Qt Pdf's are not thread-safe) and renders the pages wanted, one at a
// time, until its link asks it to stop. A page it cannot draw stays blank.
void _render(GridQueue& queue, Link& link, PageGrid* grid, int ticket,
             const std::function<void(PageGrid*, int, int, int, const QImage&)>& deliver)
{
    struct Open
    {
        QString path;
        QString password;
        std::unique_ptr<core::PageRenderer> doc;
        int renders = 0;
    };
    std::deque<Open> open;
    for (;;) {
        GridQueue::Want want;
        {
            std::unique_lock guard(queue.lock);
            queue.wake.wait(guard, [&] { return link.stop_requested() || !queue.wanted.empty(); });
            if (link.stop_requested())
                return;
            want = queue.wanted.front();
            queue.wanted.pop_front();
        }
        auto it = std::find_if(open.begin(), open.end(),
                               [&](const Open& o) { return o.path == want.path && o.password == want.password; });
        if (it != open.end() && ++it->renders > RENDERS_PER_OPEN) {
            open.erase(it);
            it = open.end();
        }
        if (it == open.end()) {
            Open fresh{want.path, want.password, nullptr, 1};
            try {
                fresh.doc = std::make_unique<core::PageRenderer>(core::to_path(want.path), want.password);
            } catch (const std::exception&) {
                continue;
            }
            if (open.size() >= OPEN_DOCUMENTS)
                open.pop_back();
            open.push_front(std::move(fresh));
            it = open.begin();
        }
        if (want.page < 0 || want.page >= it->doc->page_count())
            continue;
        const QImage image = it->doc->thumbnail(want.page, want.fit);
        link.post([grid, ticket, id = want.id, page = want.page, image, deliver] { deliver(grid, ticket, id, page, image); });
    }
}

}  // namespace

QString GridSource::name() const
{
    return QFileInfo(origin).fileName();
}

// --- PageGrid ----------------------------------------------------------------

PageGrid::PageGrid(QWidget* parent) : PageRunView(parent), grid_model(new GridModel(this))
{
    setObjectName(u"grid"_s);
    setAccessibleName(tovalin::tr("arrange_grid"));
    setModel(grid_model);
    setItemDelegate(new GridDelegate(this));
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setSpacing(2);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionRectVisible(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setAutoScroll(true);
    run_keys = {{Qt::Key_Left, MoveLeft}, {Qt::Key_Right, MoveRight}, {Qt::Key_Up, MoveUp},
                {Qt::Key_Down, MoveDown}, {Qt::Key_Home, MoveHome}, {Qt::Key_End, MoveEnd},
                {Qt::Key_PageUp, MovePageUp}, {Qt::Key_PageDown, MovePageDown}};

    want_timer.setSingleShot(true);
    want_timer.setInterval(30);
    connect(&want_timer, &QTimer::timeout, this, &PageGrid::_want);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, &want_timer, qOverload<>(&QTimer::start));
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { viewport()->update(); });
}

// The renderer's tether cuts its link: it stops, and what it still sends
// vanishes.
PageGrid::~PageGrid() = default;

QColor PageGrid::source_colour(int source)
{
    // Hues far apart, each dark enough to read on a light background.
    static const QColor colours[] = {QColor(0x1f, 0x6f, 0xb4), QColor(0xc0, 0x5a, 0x10), QColor(0x2e, 0x8b, 0x3e),
                                     QColor(0x9b, 0x2f, 0x9b), QColor(0xb0, 0x22, 0x2c), QColor(0x10, 0x80, 0x80)};
    return colours[std::size_t(std::max(0, source)) % std::size(colours)];
}

const std::vector<core::PlacedPage>& PageGrid::pages() const
{
    return grid_model->pages;
}

const std::vector<GridSource>& PageGrid::sources() const
{
    return grid_model->sources;
}

void PageGrid::show_pages(const std::vector<GridSource>& sources, const std::vector<core::PlacedPage>& pages,
                          const std::vector<int>& rows)
{
    const QModelIndex current = currentIndex();
    const int scroll = verticalScrollBar()->value();
    grid_model->reset(sources, pages);
    verticalScrollBar()->setValue(scroll);
    select_rows(rows);
    if (rows.empty() && current.isValid() && current.row() < grid_model->rowCount())
        selectionModel()->setCurrentIndex(grid_model->index(current.row()), QItemSelectionModel::NoUpdate);
    if (!queue && !sources.empty())
        _start_renderer();
    want_timer.start();
}

void PageGrid::_start_renderer()
{
    queue = std::make_shared<GridQueue>();
    // Locking the queue before waking the renderer makes sure it is either
    // asleep, and woken, or yet to look at its link.
    renderer.renew([queue = queue] {
        { std::lock_guard guard(queue->lock); }
        queue->wake.notify_all();
    });
    ++ticket;
    const auto deliver = [](PageGrid* grid, int ticket, int id, int page, const QImage& image) {
        grid->_rendered(ticket, id, page, image);
    };
    workers().run(Work::render, renderer.link(), [queue = queue, grid = this, ticket = ticket, deliver](Link& link) {
        _render(*queue, link, grid, ticket, deliver);
    });
}

std::vector<int> PageGrid::selected_rows() const
{
    std::vector<int> out;
    for (const QModelIndex& at : selectionModel()->selectedIndexes())
        out.push_back(at.row());
    std::sort(out.begin(), out.end());
    return out;
}

void PageGrid::select_rows(const std::vector<int>& rows)
{
    QItemSelection selection;
    const int n = grid_model->rowCount();
    for (const auto& [first, last] : core::page_runs(rows))
        if (first >= 0 && last < n)
            selection.select(grid_model->index(first), grid_model->index(last));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!rows.empty() && rows.front() >= 0 && rows.front() < n) {
        const QModelIndex first = grid_model->index(rows.front());
        selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        anchor = first;
        scrollTo(first);
    }
}

int PageGrid::insertion_row() const
{
    const std::vector<int> rows = selected_rows();
    return rows.empty() ? grid_model->rowCount() : rows.back() + 1;
}

void PageGrid::set_zoom(int height)
{
    height = std::clamp(height, MIN_ZOOM, MAX_ZOOM);
    if (height == thumb_height)
        return;
    thumb_height = height;
    // The delegate's size changed: the view lays its items out again.
    scheduleDelayedItemsLayout();
    if (currentIndex().isValid())
        scrollTo(currentIndex());
    want_timer.start();
}

QString PageGrid::label(int row) const
{
    if (row < 0 || row >= grid_model->rowCount())
        return {};
    const core::PlacedPage& p = grid_model->pages[std::size_t(row)];
    QString text = p.blank() ? tovalin::tr("arrange_blank") : QString::number(p.page + 1);
    if (const int degrees = grid_model->shown_rotation(p))
        text += u" · "_s + QString::number(degrees) + u'°';
    return text;
}

QString PageGrid::source_label(int row) const
{
    if (row < 0 || row >= grid_model->rowCount() || grid_model->pages[std::size_t(row)].blank())
        return {};
    return QFileInfo(grid_model->sources[std::size_t(grid_model->pages[std::size_t(row)].source)].origin).completeBaseName();
}

bool PageGrid::has_thumbnail(int row) const
{
    if (row < 0 || row >= grid_model->rowCount())
        return false;
    return grid_model->image(grid_model->pages[std::size_t(row)]) != nullptr;
}

QImage PageGrid::thumbnail(int row) const
{
    if (!has_thumbnail(row))
        return {};
    const core::PlacedPage& p = grid_model->pages[std::size_t(row)];
    QImage image = *grid_model->image(p);
    return p.turn ? image.transformed(QTransform().rotate(p.turn)) : image;
}

QSize PageGrid::_fit() const
{
    const qreal ratio = devicePixelRatioF();
    return {qRound(thumb_height * ratio), qRound(thumb_height * ratio)};
}

void PageGrid::_rendered(int for_ticket, int id, int page, const QImage& image)
{
    if (for_ticket != ticket)
        return;
    QImage shown_image = image;
    shown_image.setDevicePixelRatio(devicePixelRatioF());
    // Cost in KiB, so that the budget fits an int.
    grid_model->thumbs.insert(_key(id, page), new QImage(shown_image),
                              std::max<int>(1, int(shown_image.sizeInBytes() / 1024)));
    for (int row = 0; row < grid_model->rowCount(); ++row) {
        const core::PlacedPage& p = grid_model->pages[std::size_t(row)];
        if (p.blank() || p.page != page || grid_model->id(p.source) != id)
            continue;
        update(grid_model->index(row));
        emit rendered(row);
    }
    // A blank page takes its neighbour's shape.
    viewport()->update();
}

void PageGrid::_want()
{
    const int n = grid_model->rowCount();
    if (!queue || n == 0 || !isVisible())
        return;
    // The rows in view, found over a lattice finer than the thumbnails.
    const QRect area = viewport()->rect();
    int low = n;
    int high = -1;
    const int step = std::max(8, thumb_height / 3);
    for (int y = 0;; y += step) {
        for (int x = 0;; x += step) {
            const QModelIndex at = indexAt(QPoint(std::min(x, area.width() - 1), std::min(y, area.height() - 1)));
            if (at.isValid()) {
                low = std::min(low, at.row());
                high = std::max(high, at.row());
            }
            if (x >= area.width() - 1)
                break;
        }
        if (y >= area.height() - 1)
            break;
    }
    if (high < 0)
        return;
    // A row more on each side, so that a short scroll finds them ready.
    const int across = std::max(1, area.width() / std::max(1, thumb_height + 2 * PAD));
    low = std::max(0, low - across);
    high = std::min(n - 1, high + across);
    const QSize fit = _fit();
    std::deque<GridQueue::Want> wanted;
    std::set<quint64> asked;
    for (int row = low; row <= high; ++row) {
        const core::PlacedPage& p = grid_model->pages[std::size_t(row)];
        if (p.blank())
            continue;
        const int id = grid_model->id(p.source);
        const QImage* have = grid_model->thumbs.object(_key(id, p.page));
        // A thumbnail drawn for a much smaller zoom is drawn again.
        if (have && std::max(have->width(), have->height()) * 5 >= std::max(fit.width(), fit.height()) * 4)
            continue;
        if (!asked.insert(_key(id, p.page)).second)
            continue;
        const GridSource& source = grid_model->sources[std::size_t(p.source)];
        wanted.push_back({id, source.path, source.password, p.page, fit});
    }
    {
        std::lock_guard guard(queue->lock);
        queue->wanted = std::move(wanted);
    }
    queue->wake.notify_all();
}

void PageGrid::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    want_timer.start();
}

void PageGrid::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    want_timer.start();
}

void PageGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex at = indexAt(event->position().toPoint());
    if (at.isValid() && event->button() == Qt::LeftButton) {
        emit opened(at.row());
        event->accept();
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

void PageGrid::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        emit opened(currentIndex().row());
        event->accept();
        return;
    }
    PageRunView::keyPressEvent(event);
}

void PageGrid::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // Touchpads and fine wheels send parts of a step: they add up.
        wheel_rest += event->angleDelta().y();
        const int steps = wheel_rest / 120;
        wheel_rest -= steps * 120;
        if (steps != 0) {
            set_zoom(thumb_height + steps * 20);
            emit zoomed(thumb_height);
        }
        event->accept();
        return;
    }
    QListView::wheelEvent(event);
}

int PageGrid::drop_row(const QPoint& pos) const
{
    const int n = grid_model->rowCount();
    if (n == 0)
        return 0;
    QModelIndex at = indexAt(pos);
    if (!at.isValid()) {
        // Between thumbnails or past the last: the nearest one, its line
        // counting before its side.
        long long best = -1;
        for (int row = 0; row < n; ++row) {
            const QRect r = visualRect(grid_model->index(row));
            const long long dy = r.top() > pos.y() ? r.top() - pos.y() : pos.y() > r.bottom() ? pos.y() - r.bottom() : 0;
            const long long dx = std::abs(r.center().x() - pos.x());
            const long long d = dy * 8 + dx;
            if (best < 0 || d < best) {
                best = d;
                at = grid_model->index(row);
            }
        }
    }
    const QRect r = visualRect(at);
    const bool after = isRightToLeft() ? pos.x() < r.center().x() : pos.x() > r.center().x();
    return at.row() + (after ? 1 : 0);
}

void PageGrid::startDrag(Qt::DropActions)
{
    const std::vector<int> rows = selected_rows();
    if (rows.empty())
        return;
    // What is dragged is what was picked when the drag began: pages that
    // arrive meanwhile make the drop void rather than move other pages.
    drag_rows = rows;
    drag_pages = grid_model->pages;
    auto* data = new QMimeData;
    data->setData(PAGES_MIME, QByteArray::number(rows.size()));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QModelIndex current = currentIndex().isValid() && selectionModel()->isSelected(currentIndex())
                                    ? currentIndex()
                                    : grid_model->index(rows.front());
    QImage picture = thumbnail(current.row());
    if (!picture.isNull()) {
        QPixmap pixmap = QPixmap::fromImage(picture.scaled(QSize(72, 72) * devicePixelRatioF(), Qt::KeepAspectRatio,
                                                           Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        if (rows.size() > 1) {
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing);
            const QRectF badge(0, 0, 26, 18);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(ACCENT));
            p.drawRoundedRect(badge, 9, 9);
            p.setPen(Qt::white);
            p.drawText(badge, Qt::AlignCenter, QString::number(rows.size()));
        }
        drag->setPixmap(pixmap);
    }
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    drag_rows.clear();
    drag_pages.clear();
    drop_at = -1;
    viewport()->update();
}

void PageGrid::dragEnterEvent(QDragEnterEvent* event)
{
    const bool ours = event->mimeData()->hasFormat(PAGES_MIME) && event->source() == this;
    if (ours || event->mimeData()->hasUrls()) {
        event->setDropAction(ours ? Qt::MoveAction : Qt::CopyAction);
        event->accept();
        drop_at = drop_row(event->position().toPoint());
        viewport()->update();
        return;
    }
    event->ignore();
}

void PageGrid::dragMoveEvent(QDragMoveEvent* event)
{
    // Qt's handling scrolls the grid near its edges.
    QListView::dragMoveEvent(event);
    const bool ours = event->mimeData()->hasFormat(PAGES_MIME) && event->source() == this;
    if (!ours && !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->setDropAction(ours ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
    const int row = drop_row(event->position().toPoint());
    if (row != drop_at) {
        drop_at = row;
        viewport()->update();
    }
}

void PageGrid::dragLeaveEvent(QDragLeaveEvent* event)
{
    QListView::dragLeaveEvent(event);
    drop_at = -1;
    viewport()->update();
}

void PageGrid::dropEvent(QDropEvent* event)
{
    const int to = drop_row(event->position().toPoint());
    drop_at = -1;
    viewport()->update();
    if (event->mimeData()->hasFormat(PAGES_MIME) && event->source() == this) {
        // The grid shows the move once the tab has made it; Qt must not
        // remove the rows itself.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        if (!drag_rows.empty() && drag_pages == grid_model->pages)
            emit moved(drag_rows, to);
        return;
    }
    if (event->mimeData()->hasUrls()) {
        QStringList paths;
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile())
                paths << url.toLocalFile();
        // Files dropped are read, never taken from where they are.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        if (!paths.isEmpty())
            emit dropped(paths, to);
        return;
    }
    event->ignore();
}

void PageGrid::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    const int n = grid_model->rowCount();
    if (drop_at < 0 || n == 0)
        return;
    // The place the pages would go: a bar on the leading side of the page
    // they would stand before, or past the last page.
    const bool past = drop_at >= n;
    const QRect r = visualRect(grid_model->index(past ? n - 1 : drop_at));
    const bool right = isRightToLeft() != past;
    const int x = right ? r.right() + 1 : r.left() - 1;
    QPainter p(viewport());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(ACCENT));
    p.drawRoundedRect(QRectF(x - 2, r.top() + 2, 4, r.height() - 4), 2, 2);
}

}  // namespace tovalin::ui
