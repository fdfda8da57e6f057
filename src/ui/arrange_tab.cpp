/*
 * Arranges pages of PDFs and images in a grid and writes them as one PDF. An edit computes a new
 * page list and the rows to select, and apply makes them a step of `history`; undo and redo move
 * between the steps, and _show draws the current one. Pages name their file by its index in
 * `sources`, so entries there are appended and stay even when their pages are removed. Files are
 * read on a worker that posts its finds back to the tab. Saving and measuring ink are jobs started
 * with run_job, whose results arrive in on_result.
 */
#include "ui/arrange_tab.h"

#include "core/arrangement.h"
#include "core/convert/convert.h"
#include "core/render/blank_pages.h"
#include "core/render/page_renderer.h"
#include "i18n.h"
#include "report.h"
#include "ui/page_jobs.h"
#include "ui/widgets.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>
#include <set>

using namespace Qt::StringLiterals;

namespace tovalin::ui {

namespace {

// What find_blank's job measured: each file's pages' ink, by path.
struct InkResult
{
    std::map<QString, std::vector<double>> by_path;
};

// A page drawn large, in a window of its own: what a double-click opens.
// The page is rendered on a background thread; the window shows "…" until
// it arrives.
class PageView : public QDialog
{
public:
    PageView(QWidget* parent, const GridSource& source, const core::PlacedPage& page, const QString& title)
        : QDialog(parent), picture(new QLabel(u"…"_s))
    {
        setWindowTitle(title);
        setAttribute(Qt::WA_DeleteOnClose);
        auto* v = new QVBoxLayout(this);
        picture->setAlignment(Qt::AlignCenter);
        picture->setAccessibleName(title);
        picture->setMinimumSize(200, 200);
        v->addWidget(picture, 1);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
        buttons->button(QDialogButtonBox::Close)->setText(tovalin::tr("close"));
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        v->addWidget(buttons);
        // The picture is asked for in device pixels and later marked with the same ratio: at a
        // ratio of 2 the box is 1800 by 1800 pixels, shown at no more than 900 by 900 units.
        const qreal ratio = devicePixelRatioF();
        const QSize fit(qRound(900 * ratio), qRound(900 * ratio));
        resize(760, 900);
        // The worker gets copies of the path, password and page, because `sources` may change
        // while it runs. Widgets belong to the interface thread, so they are touched only inside
        // the posted function.
        workers().run(Work::render, tether.link(), [this, path = source.path, password = source.password,
                                                   page, fit, ratio](Link& link) {
            QImage image;
            try {
                core::PageRenderer doc(core::to_path(path), password);
                image = doc.thumbnail(page.page, fit);
            } catch (const std::exception&) {
            }
            if (!image.isNull() && page.turn)
                image = image.transformed(QTransform().rotate(page.turn));
            link.post([this, image, ratio] {
                if (image.isNull())
                    return;
                QPixmap pixmap = QPixmap::fromImage(image);
                pixmap.setDevicePixelRatio(ratio);
                picture->setPixmap(pixmap);
                picture->setText({});
            });
        });
    }

private:
    QLabel* picture;
    Tether tether{this};
};

}  // namespace

// Builds the tab in the order its parts need: the grid before _build_actions, which adds each
// action to it; the actions before the menus and buttons that look them up by key; and
// save_sel_btn before the closing _sync_actions, which enables or disables it.
ArrangeTab::ArrangeTab(MainWindow* win) : Tab(win)
{
    grid = new PageGrid;
    // The grid's own actions, in a menu whose shortcuts read in either
    // direction.
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        ShortcutMenu menu;
        menu.addActions(grid->actions());
        menu.exec(grid->mapToGlobal(at));
    });

    auto* tools = new QHBoxLayout;
    _build_actions();
    auto* add_btn = new QPushButton(actions.at(u"add"_s)->text());
    add_btn->setToolTip(actions.at(u"add"_s)->toolTip());
    connect(add_btn, &QPushButton::clicked, actions.at(u"add"_s), &QAction::trigger);
    tools->addWidget(add_btn);
    auto* edit_btn = new QToolButton;
    edit_btn->setText(tovalin::tr("arrange_edit"));
    edit_btn->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new ShortcutMenu(edit_btn);
    for (const char* key : {"add", "", "undo", "redo", "", "cut", "copy", "paste", "delete", "", "rotate_left", "rotate_right",
                            "duplicate", "blank_before", "blank_after", "", "select_all", "view", "zoom_in", "zoom_out",
                            "", "interleave", "find_blank", "", "save_selection"}) {
        if (!*key) {
            menu->addSeparator();
            continue;
        }
        menu->addAction(actions.at(QString::fromLatin1(key)));
    }
    edit_btn->setMenu(menu);
    tools->addWidget(edit_btn);
    for (const char* key : {"undo", "redo", "rotate_left", "rotate_right", "delete"}) {
        auto* button = new QToolButton;
        button->setDefaultAction(actions.at(QString::fromLatin1(key)));
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        tools->addWidget(button);
    }
    tools->addStretch(1);
    zoom = new QSlider(Qt::Horizontal);
    zoom->setRange(PageGrid::MIN_ZOOM, PageGrid::MAX_ZOOM);
    zoom->setValue(PageGrid::DEFAULT_ZOOM);
    zoom->setMaximumWidth(140);
    zoom->setAccessibleName(tovalin::tr("arrange_zoom"));
    zoom->setToolTip(tovalin::tr("arrange_zoom"));
    // Slider and grid drive each other. The loop ends by itself, since a slider set to the value
    // it already has emits nothing.
    connect(zoom, &QSlider::valueChanged, grid, &PageGrid::set_zoom);
    connect(grid, &PageGrid::zoomed, zoom, &QSlider::setValue);
    tools->addWidget(zoom);
    v->addLayout(tools);
    v->addWidget(grid, 1);

    auto* scans = new QHBoxLayout;
    auto* interleave_btn = new QPushButton(actions.at(u"interleave"_s)->text());
    connect(interleave_btn, &QPushButton::clicked, actions.at(u"interleave"_s), &QAction::trigger);
    scans->addWidget(interleave_btn);
    auto* blank_btn = new QPushButton(actions.at(u"find_blank"_s)->text());
    connect(blank_btn, &QPushButton::clicked, actions.at(u"find_blank"_s), &QAction::trigger);
    scans->addWidget(blank_btn);
    threshold = new QDoubleSpinBox;
    threshold->setRange(0.0, 10.0);
    threshold->setDecimals(3);
    threshold->setSingleStep(0.01);
    threshold->setValue(core::BLANK_INK_PERCENT);
    threshold->setAccessibleName(tovalin::tr("arrange_threshold"));
    // Typed digits count once the number is whole.
    threshold->setKeyboardTracking(false);
    auto* threshold_label = new QLabel(tovalin::tr("arrange_threshold"));
    threshold_label->setBuddy(threshold);
    connect(threshold, &QDoubleSpinBox::valueChanged, this, [this] {
        if (!ink.empty())
            show_status(trn_blank(_pick_blank()));
    });
    scans->addWidget(threshold_label);
    scans->addWidget(threshold);
    scans->addStretch(1);
    v->addLayout(scans);

    auto* form = new QFormLayout;
    name = ltr_edit(u"arranged.pdf"_s);
    pw = password_field();
    keep_pw = keep_password_box();
    form->addRow(tovalin::tr("pdf_name"), name);
    form->addRow(tovalin::tr("password"), pw);
    form->addRow(QString(), keep_pw);
    v->addLayout(form);
    out = new OutRow(win, "out_dir_arrange");
    v->addWidget(out);
    finish_layout();
    save_sel_btn = new QPushButton(actions.at(u"save_selection"_s)->text());
    connect(save_sel_btn, &QPushButton::clicked, actions.at(u"save_selection"_s), &QAction::trigger);
    for (int i = 0; i < v->count(); ++i)
        if (auto* row = qobject_cast<QHBoxLayout*>(v->itemAt(i)->layout()); row && row->indexOf(start_btn) >= 0)
            row->insertWidget(1, save_sel_btn);

    connect(grid, &PageGrid::moved, this, [this](std::vector<int> rows, int to) {
        const core::Arranged edit = core::move_rows(grid->pages(), rows, to);
        apply(edit.pages, edit.rows);
    });
    connect(grid, &PageGrid::dropped, this, [this](const QStringList& paths, int to) { add_files(paths, to); });
    connect(grid, &PageGrid::opened, this, &ArrangeTab::_view);
    connect(grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ArrangeTab::_sync_actions);
    _sync_actions();
}

ArrangeTab::~ArrangeTab() = default;

void ArrangeTab::busy_changed()
{
    _sync_actions();
}

QString ArrangeTab::trn_blank(int n)
{
    return n == 0 ? tovalin::tr("arrange_no_blank") : tovalin::trn("arrange_blank_found", n, {{"n", n}});
}

// Makes one action and registers it under `key`. It is added to the tab, so that its shortcut
// works while the focus is anywhere inside, and to the grid, whose context menu is filled from the
// grid's actions; the grid must therefore exist. `glyph`, set as icon text, is what the text-only
// tool buttons show in place of the full name.
QAction* ArrangeTab::_action(const QString& key, const char* text, const QKeySequence& keys, const QString& glyph)
{
    auto* action = new QAction(tovalin::tr(text), this);
    action->setObjectName(key);
    if (!keys.isEmpty()) {
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        action->setToolTip(action->text() + u" ("_s + keys.toString(QKeySequence::NativeText) + u')');
    }
    if (!glyph.isEmpty())
        action->setIconText(glyph);
    addAction(action);
    grid->addAction(action);
    actions[key] = action;
    return action;
}

void ArrangeTab::_build_actions()
{
    connect(_action(u"add"_s, "add_files", QKeySequence::Open), &QAction::triggered, this, [this] {
        // PDFs and images together first, each kind alone after.
        const QStringList files = ask_for_files(this, tovalin::tr("add_files"), dialog_folder(this),
                                                pdf_and_image_filter() + u";;"_s + pdf_filter() + u";;"_s + image_filter(),
                                                QFileDialog::ExistingFiles);
        // Added whole at the end: a page picked meanwhile is no place to
        // split a document at (a drop chooses its place).
        if (!files.isEmpty()) {
            remember_folder(this, files.front());
            add_files(files);
        }
    });
    connect(_action(u"undo"_s, "act_undo", QKeySequence::Undo, u"↶"_s), &QAction::triggered, this, &ArrangeTab::undo);
    QAction* redo_action = _action(u"redo"_s, "act_redo", QKeySequence(u"Ctrl+Shift+Z"_s), u"↷"_s);
    redo_action->setShortcuts({QKeySequence(u"Ctrl+Shift+Z"_s), QKeySequence(u"Ctrl+Y"_s)});
    connect(redo_action, &QAction::triggered, this, &ArrangeTab::redo);
    connect(_action(u"cut"_s, "act_cut", QKeySequence::Cut), &QAction::triggered, this, [this] { _clipboard(true); });
    connect(_action(u"copy"_s, "act_copy", QKeySequence::Copy), &QAction::triggered, this, [this] { _clipboard(false); });
    connect(_action(u"paste"_s, "act_paste", QKeySequence::Paste), &QAction::triggered, this, &ArrangeTab::_paste);
    QAction* remove = _action(u"delete"_s, "act_delete", QKeySequence(Qt::Key_Delete), u"✕"_s);
    // Backspace is the Delete key of some keyboards.
    remove->setShortcuts({QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)});
    connect(remove, &QAction::triggered, this, [this] {
        const core::Arranged edit = core::remove_rows(grid->pages(), grid->selected_rows());
        apply(edit.pages, edit.rows);
    });
    const auto turn = [this](int degrees) {
        const core::Arranged edit = core::turn_rows(grid->pages(), grid->selected_rows(), degrees);
        apply(edit.pages, edit.rows);
    };
    connect(_action(u"rotate_left"_s, "act_rotate_left", QKeySequence(u"Ctrl+["_s), u"⟲"_s), &QAction::triggered, this,
            [turn] { turn(-90); });
    connect(_action(u"rotate_right"_s, "act_rotate_right", QKeySequence(u"Ctrl+]"_s), u"⟳"_s), &QAction::triggered,
            this, [turn] { turn(90); });
    connect(_action(u"duplicate"_s, "act_duplicate", QKeySequence(u"Ctrl+D"_s)), &QAction::triggered, this, [this] {
        const core::Arranged edit = core::duplicate_rows(grid->pages(), grid->selected_rows());
        apply(edit.pages, edit.rows);
    });
    connect(_action(u"blank_before"_s, "act_blank_before", QKeySequence(u"Ctrl+Shift+B"_s)), &QAction::triggered, this,
            [this] { _blank(false); });
    connect(_action(u"blank_after"_s, "act_blank_after", QKeySequence(u"Ctrl+B"_s)), &QAction::triggered, this,
            [this] { _blank(true); });
    connect(_action(u"select_all"_s, "act_select_all", QKeySequence::SelectAll), &QAction::triggered, grid,
            &QAbstractItemView::selectAll);
    connect(_action(u"view"_s, "act_view", QKeySequence(u"Ctrl+Return"_s)), &QAction::triggered, this, [this] {
        if (grid->currentIndex().isValid())
            _view(grid->currentIndex().row());
    });
    connect(_action(u"zoom_in"_s, "act_zoom_in", QKeySequence::ZoomIn), &QAction::triggered, this,
            [this] { zoom->setValue(zoom->value() + 20); });
    connect(_action(u"zoom_out"_s, "act_zoom_out", QKeySequence::ZoomOut), &QAction::triggered, this,
            [this] { zoom->setValue(zoom->value() - 20); });
    connect(_action(u"interleave"_s, "arrange_interleave", QKeySequence(u"Ctrl+I"_s)), &QAction::triggered, this,
            &ArrangeTab::_ask_interleave);
    connect(_action(u"find_blank"_s, "arrange_find_blank", QKeySequence(u"Ctrl+Shift+F"_s)), &QAction::triggered,
            this, &ArrangeTab::find_blank);
    connect(_action(u"save_selection"_s, "arrange_save_selection", QKeySequence(u"Ctrl+Shift+S"_s)),
            &QAction::triggered, this, &ArrangeTab::_ask_save_selection);
    // Saving starts a save; it never stops one (the Stop button is not
    // Save).
    connect(_action(u"save"_s, "arrange_save", QKeySequence::Save), &QAction::triggered, this, [this] {
        if (!busy() && start_btn->isEnabled())
            start();
    });
}

// Enables what the present state allows; to be called after a change of history, selection,
// clipboard or running job. With three steps in history and the last one shown, undo is on and
// redo off, as 2 + 1 is not below 3; after one undo both are on. Interleave is left enabled and
// warns by itself when it lacks two files.
void ArrangeTab::_sync_actions()
{
    const bool any = !grid->pages().empty();
    const bool picked = !grid->selected_rows().empty();
    actions.at(u"undo"_s)->setEnabled(at > 0);
    actions.at(u"redo"_s)->setEnabled(at + 1 < history.size());
    for (const char* key : {"cut", "copy", "delete", "rotate_left", "rotate_right", "duplicate"})
        actions.at(QString::fromLatin1(key))->setEnabled(picked);
    actions.at(u"paste"_s)->setEnabled(!clipboard.empty());
    actions.at(u"select_all"_s)->setEnabled(any);
    actions.at(u"view"_s)->setEnabled(any);
    // One job at a time: what starts one waits for the one running.
    const bool idle = !busy() && !start_waits;
    actions.at(u"find_blank"_s)->setEnabled(any && idle);
    actions.at(u"save_selection"_s)->setEnabled(picked && idle);
    actions.at(u"save"_s)->setEnabled(idle);
    save_sel_btn->setEnabled(picked && idle);
}

void ArrangeTab::_show()
{
    grid->show_pages(sources, history[at].pages, history[at].rows);
    _sync_actions();
}

// Makes a computed page list the new current step and shows it. When the pages are unchanged only
// the selection is set, so dropping pages where they already were costs no undo step. The current
// step is read without a check, so history must hold at least one step at any time.
void ArrangeTab::apply(const std::vector<core::PlacedPage>& pages, const std::vector<int>& rows)
{
    if (pages == history[at].pages) {
        grid->select_rows(rows);
        return;
    }
    // Undone steps are dropped, since they followed from a state now left. With steps 0 to 4 and
    // step 2 shown, 3 and 4 go, and the new one becomes step 3.
    history.resize(at + 1);
    history.push_back({pages, rows});
    ++at;
    clear_status();
    _show();
}

void ArrangeTab::undo()
{
    if (at == 0)
        return;
    --at;
    _show();
}

void ArrangeTab::redo()
{
    if (at + 1 >= history.size())
        return;
    ++at;
    _show();
}

// Keeps references, not page contents: each entry names its source by index. The pages are taken
// before the removal, as the rows count in the list before it. The last _sync_actions is needed
// for copying, which changes no page and would otherwise leave paste disabled.
void ArrangeTab::_clipboard(bool cut)
{
    const std::vector<int> rows = grid->selected_rows();
    if (rows.empty())
        return;
    clipboard = core::pages_at(grid->pages(), rows);
    if (cut) {
        const core::Arranged edit = core::remove_rows(grid->pages(), rows);
        apply(edit.pages, edit.rows);
    }
    _sync_actions();
}

void ArrangeTab::_paste()
{
    if (clipboard.empty())
        return;
    const core::Arranged edit = core::insert_pages(grid->pages(), clipboard, grid->insertion_row());
    apply(edit.pages, edit.rows);
}

// Inserts one empty page, however many are selected. The first and last selected rows decide, in
// ascending order: with rows 2 and 5 selected, before gives row 2 and after gives row 6. Without a
// selection the current page decides, and without one the page goes to the end.
void ArrangeTab::_blank(bool after)
{
    const std::vector<int> rows = grid->selected_rows();
    int row = int(grid->pages().size());
    if (!rows.empty())
        row = after ? rows.back() + 1 : rows.front();
    else if (grid->currentIndex().isValid())
        row = grid->currentIndex().row() + (after ? 1 : 0);
    const core::Arranged edit = core::insert_pages(grid->pages(), {core::PlacedPage{}}, row);
    apply(edit.pages, edit.rows);
}

// Reads the files on a worker and inserts their pages at row `where`, or at the end when it is
// negative. The password field is read now, once for the whole list. Each call gets a ticket and
// an entry in `in_flight`; the worker posts one _found for each file, in list order, and then one
// _finished, and both find their batch by the ticket.
void ArrangeTab::add_files(const QStringList& paths, int where)
{
    if (paths.isEmpty())
        return;
    // The folder for PDFs made of pictures, created on first use. Workers and a tab that takes
    // over from this one share it, and QTemporaryDir deletes it when the last of them lets go.
    if (!images)
        images = std::make_shared<QTemporaryDir>();
    ++pending;
    clear_warning();
    const QString password = pw->text();
    const QString folder = images->path();
    const int ticket = ++add_ticket;
    // No history position equals std::size_t(-1), so the first file inserted makes a step of its
    // own, and the later ones compare against that step.
    in_flight[ticket] = Adding{paths, where, std::size_t(-1), {}};
    // Each file's pages are shown as soon as it is read: the first pages of
    // a long list appear while the rest are still being read.
    workers().run(Work::count, adder.link(), [this, paths, password, folder, ticket, hold = images](Link& link) {
        int made = 0;
        for (const QString& path : paths) {
            // A stopped worker posts nothing further, so its batch keeps its entry, with the
            // unread files in `left`, where carry_from looks them up.
            if (link.stop_requested())
                return;
            std::optional<GridSource> found;
            QString failure;
            try {
                GridSource source{path, path, password, {}};
                if (!accept_pdf(path) && accept_image(path)) {
                    // An image becomes one page of its own size, as images
                    // to PDF makes it.
                    const fs::path one = core::to_path(folder) /
                                         core::to_path(u"%1-%2.pdf"_s.arg(QDateTime::currentMSecsSinceEpoch()).arg(++made));
                    // From here `path` is the PDF made, while `origin` is still the picture.
                    // interleave_choices compares the two to leave pictures out.
                    source.path = core::to_qstring(core::images_to_pdf({core::to_path(path)}, one, u"fit"_s));
                    source.password.clear();
                }
                if (accept_pdf(path) || accept_image(path)) {
                    // The typed password goes with the files that need it
                    // only, so that an output is said to be unprotected
                    // only when its source was protected.
                    QString unreadable;
                    // There is one rotation a page, so the length of this list also serves as the
                    // page count later.
                    if (auto turns = core::try_page_rotations(core::to_path(source.path), {}, unreadable)) {
                        source.password.clear();
                        source.rotations = std::move(*turns);
                    } else {
                        source.rotations = core::page_rotations(core::to_path(source.path), source.password);
                    }
                    found = std::move(source);
                }
            } catch (...) {
                failure = Tab::explain(std::current_exception());
            }
            link.post([this, ticket, path, found, failure] { _found(ticket, path, found, failure); });
        }
        link.post([this, ticket] { _finished(ticket); });
    });
}

// Puts the pages of one file into the grid. The batch may be gone by now, and then the file is
// ignored. A file already known keeps its index and a new one is appended, so the indices held by
// history and clipboard stay right.
void ArrangeTab::_found(int ticket, const QString& path, const std::optional<GridSource>& source,
                        const QString& failure)
{
    const auto batch = in_flight.find(ticket);
    if (batch == in_flight.end())
        return;
    Adding& adding = batch->second;
    // Struck off even when reading failed, so that a tab taking over does not read the file again.
    adding.left.removeOne(path);
    if (!failure.isEmpty())
        adding.failures << failure;
    if (!source || source->rotations.empty())
        return;
    // A file added again with the same password is the same source.
    auto it = std::find_if(sources.begin(), sources.end(), [&](const GridSource& s) {
        // `origin` is compared, not `path`: a picture added twice is converted into two
        // differently named PDFs, yet is one source, and the PDF made first is the one used.
        return s.origin == source->origin && s.password == source->password;
    });
    if (it == sources.end()) {
        sources.push_back(*source);
        it = sources.end() - 1;
    }
    const int index = int(it - sources.begin());
    std::vector<core::PlacedPage> placed;
    for (int page = 0; page < int(source->rotations.size()); ++page)
        placed.push_back({index, page, 0});
    // Pages may have been removed since the drop, so the place is held to the present length: row
    // 8 becomes 5 when five pages are left.
    const int where = adding.where < 0 ? int(grid->pages().size()) : std::min(adding.where, int(grid->pages().size()));
    const core::Arranged edit = core::insert_pages(grid->pages(), placed, where);
    // The next file follows this one: three pages inserted at row 2 move the place to 5. A
    // negative place stays as it is and means the end each time.
    if (adding.where >= 0)
        adding.where = where + int(placed.size());
    // One adding is one step to undo: the files after the first join the
    // step the first made, while nothing else was done in between.
    if (adding.step == at && at + 1 == history.size()) {
        // What the user picked meanwhile stays picked, moved with the pages
        // inserted before it.
        std::vector<int> rows = grid->selected_rows();
        // With three pages inserted at row 2, picked rows 1 and 4 become 1 and 7.
        for (int& r : rows)
            if (r >= where)
                r += int(placed.size());
        // The step is replaced, not added to. It has to be the last as well as the shown one:
        // steps after it, left by an undone edit, were computed without these pages, and a redo
        // would make the pages vanish.
        history[at] = {edit.pages, rows};
        _show();
        return;
    }
    apply(edit.pages, edit.rows);
    adding.step = at;
}

// Runs after the batch's last _found and shows its failures together. They are copied first,
// because erasing the entry destroys them. Several batches can be under way; `added`, which a
// waiting start listens for, comes when the last of them ends.
void ArrangeTab::_finished(int ticket)
{
    const auto batch = in_flight.find(ticket);
    if (batch == in_flight.end())
        return;
    const QStringList failures = batch->second.failures;
    in_flight.erase(batch);
    --pending;
    if (!failures.isEmpty())
        show_status(failures.join(u'\n'), true);
    if (pending == 0)
        emit added();
}

// Replaces the pages of both files by a new order made from their full page counts, so earlier
// turns, deletions or copies of those pages do not survive it. The whole is one history step.
// Equal or out-of-range indices change nothing.
void ArrangeTab::interleave(int fronts, int backs, bool reverse_backs)
{
    if (fronts == backs || fronts < 0 || backs < 0 || fronts >= int(sources.size()) || backs >= int(sources.size()))
        return;
    std::vector<core::PlacedPage> order =
        core::interleave_order(int(sources[std::size_t(fronts)].rotations.size()),
                               int(sources[std::size_t(backs)].rotations.size()), reverse_backs);
    for (core::PlacedPage& p : order)
        p.source = p.source == 0 ? fronts : backs;
    std::vector<int> theirs;
    for (int row = 0; row < int(grid->pages().size()); ++row)
        if (grid->pages()[std::size_t(row)].source == fronts || grid->pages()[std::size_t(row)].source == backs)
            theirs.push_back(row);
    // The first of their rows is still right after the removal, as no row before it goes: with
    // rows 3, 4 and 7 removed, rows 0 to 2 stay and the new order starts at 3.
    const int where = theirs.empty() ? int(grid->pages().size()) : theirs.front();
    const core::Arranged rest = core::remove_rows(grid->pages(), theirs);
    const core::Arranged edit = core::insert_pages(rest.pages, order, where);
    apply(edit.pages, edit.rows);
}

// Offers the files that have a page in the grid now; one whose pages were all deleted stays in
// `sources` but is not listed. The set drops repeats and gives the indices in ascending order.
std::vector<int> ArrangeTab::interleave_choices() const
{
    std::set<int> shown;
    for (const core::PlacedPage& p : grid->pages())
        if (!p.blank())
            shown.insert(p.source);
    std::vector<int> choices;
    for (int s : shown)
        // A picture's page comes from a PDF made of it, not from the file
        // added.
        if (sources[std::size_t(s)].path == sources[std::size_t(s)].origin)
            choices.push_back(s);
    return choices;
}

void ArrangeTab::_ask_interleave()
{
    const std::vector<int> choices = interleave_choices();
    if (choices.size() < 2) {
        warn("arrange_need_two");
        return;
    }
    QDialog dialog(this);
    dialog.setWindowTitle(actions.at(u"interleave"_s)->text());
    auto* form = new QFormLayout(&dialog);
    auto* fronts = new QComboBox;
    auto* backs = new QComboBox;
    // The index in `sources` travels as item data, since it can differ from the position in the
    // box: for choices 0 and 3 the second item holds 3.
    for (int s : choices) {
        fronts->addItem(sources[std::size_t(s)].name(), s);
        backs->addItem(sources[std::size_t(s)].name(), s);
    }
    backs->setCurrentIndex(1);
    auto* reverse = new QCheckBox(tovalin::tr("arrange_reverse"));
    reverse->setChecked(true);
    form->addRow(tovalin::tr("arrange_fronts"), fronts);
    form->addRow(tovalin::tr("arrange_backs"), backs);
    form->addRow(QString(), reverse);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    name_fields(&dialog);
    if (dialog.exec() == QDialog::Accepted && fronts->currentIndex() != backs->currentIndex())
        interleave(fronts->currentData().toInt(), backs->currentData().toInt(), reverse->isChecked());
}

void ArrangeTab::_view(int row)
{
    if (row < 0 || row >= int(grid->pages().size()))
        return;
    const core::PlacedPage& page = grid->pages()[std::size_t(row)];
    if (page.blank())
        return;
    const QString title = grid->model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
    auto* view = new PageView(this, sources[std::size_t(page.source)], page, title);
    view->show();
}

// Measures the ink of files that have pages in the grid and were not measured before. The job only
// measures; on_result stores the values and selects the pages. When nothing is left to measure,
// the selection is made at once and no job starts.
void ArrangeTab::find_blank()
{
    if (grid->pages().empty()) {
        warn("need_files");
        return;
    }
    std::vector<std::pair<QString, QString>> wanted;
    std::set<int> used;
    for (const core::PlacedPage& p : grid->pages())
        if (!p.blank() && used.insert(p.source).second && !ink.count(sources[std::size_t(p.source)].path))
            wanted.emplace_back(sources[std::size_t(p.source)].path, sources[std::size_t(p.source)].password);
    if (wanted.empty()) {
        show_status(trn_blank(_pick_blank()));
        grid->setFocus();
        return;
    }
    run_job([wanted](const core::Progress& progress) -> std::any {
        InkResult result;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            result.by_path[wanted[i].first] = core::page_ink(core::to_path(wanted[i].first), wanted[i].second, progress);
            if (progress.stop_requested())
                break;
        }
        return result;
    });
}

// Selects the blank pages and returns how many there are; it deletes nothing. Inserted empty pages
// always count. A page of a file counts when its ink is strictly below the threshold: with 0.05, a
// page at 0.03 is picked and one at 0.05 is not. Pages of files not measured yet are passed over.
int ArrangeTab::_pick_blank()
{
    std::vector<int> rows;
    const double limit = threshold->value();
    for (int row = 0; row < int(grid->pages().size()); ++row) {
        const core::PlacedPage& p = grid->pages()[std::size_t(row)];
        if (p.blank()) {
            rows.push_back(row);
            continue;
        }
        const auto it = ink.find(sources[std::size_t(p.source)].path);
        if (it != ink.end() && std::size_t(p.page) < it->second.size() && it->second[std::size_t(p.page)] < limit)
            rows.push_back(row);
    }
    grid->select_rows(rows);
    return int(rows.size());
}

// Starts the job that writes `pages` to `target`. The sources are renumbered in a copy, in order
// of first use: for pages from sources 4, 1 and 4, `paths` holds the files of 4 and 1, and the
// pages point to 0, 1 and 0. Blank pages name no file and are left as they are.
void ArrangeTab::_save(const std::vector<core::PlacedPage>& pages, const fs::path& target)
{
    // Only the files that give pages are opened.
    std::map<int, int> index;
    std::vector<fs::path> paths;
    std::map<fs::path, QString> passwords;
    std::vector<core::PlacedPage> placed = pages;
    for (core::PlacedPage& p : placed) {
        if (p.blank())
            continue;
        auto [it, fresh] = index.try_emplace(p.source, int(paths.size()));
        if (fresh) {
            paths.push_back(core::to_path(sources[std::size_t(p.source)].path));
            passwords[paths.back()] = sources[std::size_t(p.source)].password;
        }
        p.source = it->second;
    }
    const bool keep = keep_pw->isChecked();
    // add_files clears the password of a file that opens without it, so a non-empty one here means
    // a protected source. on_result reads the flag for its note.
    unprotected = !keep && std::any_of(passwords.begin(), passwords.end(), [](const auto& e) { return !e.second.isEmpty(); });
    run_job([paths, placed, target, passwords, keep](const core::Progress& progress) -> std::any {
        NotedPath result;
        result.path = core::arrange(paths, placed, target, passwords, progress, keep, &result.notes);
        return with_signed_sources(result, paths, passwords);
    });
}

// Saves the whole grid under the name and folder given in the tab. While files are still being
// read it only marks itself as waiting and runs again from the top on `added`, so the checks below
// see the complete list.
void ArrangeTab::start()
{
    if (busy() || start_waits)
        return;
    if (adding()) {
        // Start waits for the files being read, then saves them too.
        start_waits = true;
        start_btn->setEnabled(false);
        _sync_actions();
        // Single-shot, because `added` comes after later batches too, and each would otherwise
        // start another save.
        connect(this, &ArrangeTab::added, this, [this] {
            start_waits = false;
            start_btn->setEnabled(true);
            _sync_actions();
            start();
        }, Qt::SingleShotConnection);
        return;
    }
    // all_of is true for an empty list, so this covers an empty grid as well as one of blank pages
    // only.
    if (std::all_of(grid->pages().begin(), grid->pages().end(), [](const core::PlacedPage& p) { return p.blank(); })) {
        warn("need_files");
        return;
    }
    const QString file_name = output_name(name->text(), u"arranged.pdf"_s);
    if (file_name.isEmpty())
        return;
    // The output folder is chosen by the first page that comes from a file. `origin` is used
    // because the `path` of a picture lies in the temporary folder.
    QString first;
    for (const core::PlacedPage& p : grid->pages())
        if (!p.blank()) {
            first = sources[std::size_t(p.source)].origin;
            break;
        }
    _save(grid->pages(), join(out->dir_for(first), file_name));
}

void ArrangeTab::save_selection(const QString& target)
{
    _save_pages(core::pages_at(grid->pages(), grid->selected_rows()), target);
}

// Checks busy() although the action is disabled then: the file dialog runs its own event loop, so
// a job may have started while it was open.
void ArrangeTab::_save_pages(const std::vector<core::PlacedPage>& pages, const QString& target)
{
    if (busy() || start_waits)
        return;
    if (std::all_of(pages.begin(), pages.end(), [](const core::PlacedPage& p) { return p.blank(); })) {
        warn("arrange_need_selection");
        return;
    }
    _save(pages, core::to_path(target));
}

void ArrangeTab::_ask_save_selection()
{
    if (grid->selected_rows().empty()) {
        warn("arrange_need_selection");
        return;
    }
    // The pages picked now: files that arrive while the dialog is open do
    // not change what is saved.
    const std::vector<core::PlacedPage> picked = core::pages_at(grid->pages(), grid->selected_rows());
    // A name field of "report.pdf" suggests "report_selection.pdf", and an empty one
    // "arranged_selection.pdf".
    QString suggested = QFileInfo(name->text().trimmed().isEmpty() ? u"arranged.pdf"_s : name->text().trimmed())
                            .completeBaseName() +
                        u"_selection.pdf"_s;
    QString near;
    for (const core::PlacedPage& p : grid->pages())
        if (!p.blank()) {
            near = QFileInfo(sources[std::size_t(p.source)].origin).path();
            break;
        }
    const QString folder = dialog_folder(this, near);
    // An existing name is never replaced: the job writes beside it.
    const QString target = QFileDialog::getSaveFileName(this, actions.at(u"save_selection"_s)->text(),
                                                        QDir(folder).filePath(suggested), pdf_filter(), nullptr,
                                                        QFileDialog::DontConfirmOverwrite);
    if (target.isEmpty())
        return;
    remember_folder(this, target);
    _save_pages(picked, target);
}

QString ArrangeTab::on_result(const std::any& result)
{
    // The type held in `result` tells the two kinds of job apart: the pointer form of any_cast
    // gives null for another type, and the code below then treats the result as that of a save.
    if (const auto* measured = std::any_cast<InkResult>(&result)) {
        // A file measured in part (stopped) is measured again next time.
        for (const auto& [path, values] : measured->by_path)
            for (const GridSource& source : sources)
                if (source.path == path && values.size() == source.rotations.size())
                    ink[path] = values;
        if (stop_asked)
            return tovalin::tr("stopped");
        const QString found = trn_blank(_pick_blank());
        grid->setFocus();
        return found;
    }
    return with_signature_notes(
        with_protection_note(files_result(result, result_dir, stop_asked), unprotected, wrote_something(result)), result);
}

// Takes over the state of the tab this one replaces. `sources`, `history` and `clipboard` go
// together, as the pages in the last two are indices into the first. `images` is shared, so the
// PDFs made of pictures outlive the old tab.
void ArrangeTab::carry_from(Tab* old)
{
    if (auto* before = qobject_cast<ArrangeTab*>(old)) {
        sources = before->sources;
        history = before->history;
        at = before->at;
        clipboard = before->clipboard;
        ink = before->ink;
        images = before->images;
        unprotected = before->unprotected;
        // A changed value can run _pick_blank through its signal, as `ink` is already filled. The
        // old tab's selection is therefore restored last, after _show, which selects the rows
        // stored in the step.
        threshold->setValue(before->threshold->value());
        grid->set_zoom(before->grid->zoom());
        _show();
        grid->select_rows(before->grid->selected_rows());
    }
    Tab::carry_from(old);
    // Files the old tab was still reading are read again for this one, and
    // a Start that waited for them waits again.
    if (auto* before = qobject_cast<ArrangeTab*>(old)) {
        // `left` holds the files not yet handled, and a `where` chosen by a drop has moved past
        // the pages already inserted, so the rest lands behind them. A batch with nothing left is
        // ignored by add_files.
        for (const auto& [ticket, adding] : before->in_flight)
            add_files(adding.left, adding.where);
        if (before->start_waits)
            start();
    }
}

}  // namespace tovalin::ui
