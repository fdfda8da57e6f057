#include "ui/widgets.h"

#include "ui/tab.h"

#include <QStyleOptionMenuItem>

#include "core/convert/convert.h"
#include "core/image/images.h"
#include "core/paths.h"
#include "core/pdf/pdf.h"
#include "core/pdf/signatures.h"
#include "i18n.h"
#include "core/file_walk.h"
#include "naming.h"
#include "settings.h"
#include "core/platform.h"
#include "report.h"
#include "ui/main_window.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QMap>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovalin::ui {

namespace {

QStringList local_files(const QMimeData* data)
{
    QStringList out;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            out << url.toLocalFile();
    return out;
}

// Names read left to right, at the side of the row where the window's text
// starts.
class LtrNames : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = file_row_text(index);
        if (index.data(FileList::PAGES_ROLE).isValid()) {
            // A name and its page count: the row reads in the window's
            // direction (in Arabic the name first, at the right), the name
            // itself isolated left to right.
            option->displayAlignment = Qt::AlignLeading | Qt::AlignVCenter;
            return;
        }
        const bool rtl = option->direction == Qt::RightToLeft;
        option->direction = Qt::LeftToRight;
        option->displayAlignment = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    }
};

// The pages of a chosen PDF, from its page tree alone: parsing the whole
// document, as a job does, takes seconds and hundreds of megabytes for a
// long manual. Throws PdfProblem for a password or a broken file.
int pages_in(const QString& f, const QString& pw)
{
    return int(core::page_rotations(core::to_path(f), pw).size());
}

// The last folder used in a dialog, by tool ("" for any tool); the tool is
// the class of the tab the dialog was opened from, so a tab rebuilt by a
// language change keeps its folder. User-interface thread only.
QMap<QString, QString>& last_folders()
{
    static QMap<QString, QString> folders;
    return folders;
}

QString tool_of(const QWidget* from)
{
    for (const QWidget* w = from; w; w = w->parentWidget())
        if (qobject_cast<const Tab*>(w))
            return QString::fromLatin1(w->metaObject()->className());
    return {};
}

}  // namespace

namespace {

// Aligns a left-to-right field to the side where the window's text starts.
// Done again when the field is shown: the first window is built before its
// direction is applied.
class LeadingSide : public QObject
{
public:
    using QObject::QObject;

    static void align(QLineEdit* edit)
    {
        edit->setAlignment((QGuiApplication::isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            align(static_cast<QLineEdit*>(watched));
        return false;
    }
};

}  // namespace

void ltr_field(QLineEdit* edit)
{
    edit->setLayoutDirection(Qt::LeftToRight);
    LeadingSide::align(edit);
    edit->installEventFilter(new LeadingSide(edit));
}

void name_fields(QWidget* root)
{
    // A spoken name needs no direction marks.
    const auto spoken = [](const QLabel* label) {
        return label->text().remove(QRegularExpression(u"[\u2066-\u2069]"_s));
    };
    const auto name = [](QWidget* w, const QString& text) {
        // A button or a box with text of its own is named by it.
        if (const auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty())
            return;
        if (w->accessibleName().isEmpty())
            w->setAccessibleName(text);
    };
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->buddy())
            name(label->buddy(), spoken(label));
    for (QFormLayout* form : root->findChildren<QFormLayout*>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem* label_item = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem* field_item = form->itemAt(row, QFormLayout::FieldRole);
            auto* label = label_item ? qobject_cast<QLabel*>(label_item->widget()) : nullptr;
            if (!label || !field_item)
                continue;
            if (QWidget* w = field_item->widget()) {
                name(w, spoken(label));
                continue;
            }
            QLayout* inner = field_item->layout();
            if (!inner)
                continue;
            // The row's label names what comes before a label of its own
            // inside the row; that label names what follows it.
            QString text = spoken(label);
            for (int i = 0; i < inner->count(); ++i) {
                QWidget* w = inner->itemAt(i)->widget();
                if (auto* own = qobject_cast<QLabel*>(w))
                    text = spoken(own);
                else if (w)
                    name(w, text);
            }
        }
    }
}

QString dialog_folder(const QWidget* from, const QString& fallback)
{
    const QString own = last_folders().value(tool_of(from));
    if (!own.isEmpty())
        return own;
    const QString any = last_folders().value(QString());
    return any.isEmpty() ? fallback : any;
}

QStringList ask_for_files(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                          QFileDialog::FileMode mode)
{
    QFileDialog dialog(parent, title, folder, filter);
    dialog.setFileMode(mode);
    if (mode == QFileDialog::Directory)
        dialog.setOption(QFileDialog::ShowDirsOnly);
    // In a right-to-left window the patterns after a name that ends in Latin
    // letters are laid out of order ("ملفات (*.pdf) PDF"): the name alone.
    if (parent && parent->layoutDirection() == Qt::RightToLeft)
        dialog.setOption(QFileDialog::HideNameFilterDetails);
    // Qt's own dialog (where the system offers none) opens large enough for
    // its columns, which it otherwise cuts to "36…iB".
    dialog.resize(900, 560);
    for (QHeaderView* header : dialog.findChildren<QHeaderView*>()) {
        // Size, type and date as wide as they need; the name takes the rest.
        header->setStretchLastSection(false);
        for (int section = 1; section < 4; ++section)
            header->setSectionResizeMode(section, QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

void remember_folder(const QWidget* from, const QString& path, bool is_folder)
{
    if (path.isEmpty())
        return;
    const QString folder = is_folder ? path : QFileInfo(path).path();
    last_folders()[tool_of(from)] = folder;
    last_folders()[QString()] = folder;
}

namespace {

// The patterns of the image extensions the lists accept: "*.jpg *.jpeg ...".
QString image_patterns()
{
    QStringList patterns;
    for (const QString& ext : core::IMAGE_EXT)
        patterns << u'*' + ext;
    return patterns.join(u' ');
}

}  // namespace

QString image_filter()
{
    return tovalin::tr("filter_images", {{"p", image_patterns()}});
}

QString pdf_filter()
{
    return tovalin::tr("filter_pdf", {{"p", u"*.pdf"_s}});
}

QString pdf_and_image_filter()
{
    return tovalin::tr("filter_pdf_images", {{"p", u"*.pdf "_s + image_patterns()}});
}

bool accept_image(const QString& path)
{
    return core::is_image(core::to_path(path));
}

bool accept_pdf(const QString& path)
{
    return path.endsWith(u".pdf"_s, Qt::CaseInsensitive);
}

void ShortcutMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const
{
    QMenu::initStyleOption(option, action);
    // The text is "label\tshortcut"; the shortcut alone becomes an isolate.
    if (const qsizetype tab = option->text.indexOf(u'\t'); tab >= 0 && layoutDirection() == Qt::RightToLeft)
        option->text = option->text.left(tab + 1) + ltr(option->text.mid(tab + 1));
}

// --- FileList ----------------------------------------------------------------

QString file_row_text(const QModelIndex& index)
{
    QString text = index.data(Qt::DisplayRole).toString();
    if (const QVariant pages = index.data(FileList::PAGES_ROLE); pages.isValid()) {
        // The name keeps its own order beside a count in the other direction.
        text = ltr(text);
        const int n = pages.toInt();
        // The count follows the name in the interface's direction.
        // A word, not a pictograph: at list size the lock and warning signs
        // were unreadable blobs.
        text += u"  ·  "_s + (n >= 0 ? tovalin::trn("pages_n", n, {{"n", n}})
                              : tovalin::tr(n == -1 ? "locked_mark" : "unreadable_mark"));
        if (index.data(FileList::SIGNED_ROLE).toBool())
            text += u"  ·  "_s + tovalin::tr("signed_mark");
    }
    return text;
}

FileList::FileList(Accept accept, QWidget* parent)
    : QListWidget(parent), accept(std::move(accept))
{
    setItemDelegate(new LtrNames(this));
    setAccessibleName(tovalin::tr("file_list"));
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Emptying the list also drops what is still being walked for it.
    connect(model(), &QAbstractItemModel::modelReset, this, [this] {
        if (to_walk.isEmpty())
            return;
        to_walk.clear();
        ++walk_round;
        walker.renew();
        emit walked();
    });
}

QStringList FileList::paths() const
{
    QStringList out;
    for (int i = 0; i < count(); ++i)
        out << item(i)->data(Qt::UserRole).toString();
    return out;
}

QStringList FileList::roots() const
{
    QStringList out;
    for (int i = 0; i < count(); ++i)
        out << item(i)->data(ROOT_ROLE).toString();
    return out;
}

void FileList::add_paths(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    to_walk << paths;
    // One walk at a time, so that the rows come in the order asked.
    if (to_walk.size() == 1)
        _walk();
}

void FileList::_walk()
{
    if (to_walk.isEmpty())
        return;
    const QStringList listed = this->paths();
    workers().run(Work::walk, walker.link(),
                  [self = this, round = walk_round, paths = to_walk.front(), listed, accept = accept,
                   leave_out = skip ? skip() : Skip()](Link& link) {
                      // A stop (the list emptied or gone, or the program
                      // ending) leaves the rest of the walk out.
                      const auto take = [&](const QString& p) { return !link.stop_requested() && accept(p); };
                      const auto drop = [&](const QString& p, bool folder) {
                          return link.stop_requested() || (leave_out && leave_out(p, folder));
                      };
                      QSet<QString> have(listed.begin(), listed.end());
                      QStringList added;
                      QStringList roots;
                      int left_out = 0;
                      core::collect_files(paths, take, added, have, drop, &left_out, &roots);
                      if (!link.stop_requested())
                          link.post([self, round, added, roots, left_out] { self->_walked(round, added, roots, left_out); });
                  });
}

void FileList::_walked(int round, const QStringList& added, const QStringList& roots, int left_out)
{
    // The answer of a walk dropped since, on its way before the drop.
    if (round != walk_round)
        return;
    to_walk.removeFirst();
    if (left_out > 0)
        emit skipped(left_out);
    if (_list(added, roots) && counts)
        count_pages(password);
    if (to_walk.isEmpty())
        emit walked();
    else
        _walk();
}

bool FileList::_list(const QStringList& added, const QStringList& roots)
{
    // Rows may have come meanwhile (dragged in from another list): each
    // path is still listed once.
    const QStringList listed = paths();
    QSet<QString> have(listed.begin(), listed.end());
    bool any = false;
    for (qsizetype i = 0; i < added.size(); ++i) {
        const QString& p = added[i];
        if (have.contains(p))
            continue;
        have.insert(p);
        auto* it = new QListWidgetItem(QFileInfo(p).fileName(), this);
        it->setToolTip(p);
        it->setData(Qt::UserRole, p);
        if (i < roots.size())
            it->setData(ROOT_ROLE, roots[i]);
        any = true;
    }
    return any;
}

void FileList::carry_from(const FileList& old)
{
    // Counted again with the password the old list used: a file it opened
    // must not show locked in the new one.
    if (old.counts)
        password = old.password;
    if (_list(old.paths(), old.roots()) && counts)
        count_pages(password);
    for (const QStringList& paths : old.to_walk)
        add_paths(paths);
}

void FileList::count_pages(const QString& pw)
{
    counts = true;
    password = pw;
    QStringList todo;
    for (int i = 0; i < count(); ++i) {
        const QVariant pages = item(i)->data(PAGES_ROLE);
        if (!pages.isValid() || pages.toInt() == -1)
            todo << item(i)->data(Qt::UserRole).toString();
    }
    if (todo.isEmpty())
        return;
    const int ticket = ++generation;
    // One file after the other: reading a long document's page tree takes
    // memory, and each count shows as soon as it is known.
    workers().run(Work::count, counter.link(), [self = this, ticket, todo, pw](Link& link) {
        for (const QString& f : todo) {
            if (link.stop_requested())
                break;
            int pages = -2;
            bool is_signed = false;
            try {
                pages = pages_in(f, pw);
                // A signed file's signature does not survive a merge: the
                // list says so before the user starts one.
                is_signed = core::is_signed(core::to_path(f), pw);
            } catch (const core::PdfProblem& e) {
                if (pages < 0)
                    pages = e.code == core::PdfCode::password ? -1 : -2;
            } catch (...) {
            }
            link.post([self, ticket, f, pages, is_signed] { self->_counted(ticket, f, pages, is_signed); });
        }
        core::platform::return_free_memory();
    });
}

void FileList::_counted(int ticket, const QString& path, int pages, bool is_signed)
{
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem* it = item(i);
        if (it->data(Qt::UserRole).toString() != path)
            continue;
        // A count made with an earlier password only fills a gap.
        if (ticket == generation || !it->data(PAGES_ROLE).isValid()) {
            it->setData(PAGES_ROLE, pages);
            it->setData(SIGNED_ROLE, is_signed ? QVariant(true) : QVariant());
            // The marks say what they mean when pointed at.
            const QString native = QDir::toNativeSeparators(path);
            it->setToolTip(pages == -1   ? native + u'\n' + tovalin::tr("mark_locked")
                           : pages == -2 ? native + u'\n' + tovalin::tr("mark_unreadable")
                           : is_signed   ? native + u'\n' + tovalin::tr("mark_signed")
                                         : native);
        }
        return;
    }
}

namespace {

// The rows of a drag that started in a FileList, with the list they came
// from, so that a drop on the same list moves them.
const QString ROWS_MIME = u"application/x-tovalin-file-rows"_s;

}  // namespace

QMimeData* FileList::mimeData(const QList<QListWidgetItem*>& items) const
{
    QMimeData* data = QListWidget::mimeData(items);
    QStringList rows{QString::number(quintptr(this))};
    for (QListWidgetItem* it : items)
        rows << QString::number(row(it));
    data->setData(ROWS_MIME, rows.join(u' ').toLatin1());
    return data;
}

void FileList::move_rows(QList<int> rows, int to)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<QListWidgetItem*> taken;
    for (auto r = rows.crbegin(); r != rows.crend(); ++r) {
        if (*r < 0 || *r >= count())
            continue;
        if (*r < to)
            --to;
        taken.prepend(takeItem(*r));
    }
    to = std::clamp(to, 0, count());
    clearSelection();
    for (qsizetype i = 0; i < taken.size(); ++i) {
        insertItem(to + int(i), taken[i]);
        taken[i]->setSelected(true);
    }
    if (!taken.isEmpty())
        setCurrentItem(taken.front(), QItemSelectionModel::NoUpdate);
}

namespace {

// Accepts a drop of files from outside as a copy: the files are read where
// they are, and the program the drag came from must never take them as
// moved and delete them (a file manager does, for a move).
void _accept_as_copy(QDropEvent* event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

}  // namespace

void FileList::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        _accept_as_copy(event);
    else
        QListWidget::dragEnterEvent(event);
}

void FileList::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        _accept_as_copy(event);
    else
        QListWidget::dragMoveEvent(event);
}

void FileList::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    const QStringList rows = QString::fromLatin1(data->data(ROWS_MIME)).split(u' ', Qt::SkipEmptyParts);
    if (data->hasUrls()) {
        add_paths(local_files(data));
        _accept_as_copy(event);
    } else if (!rows.isEmpty() && rows.front() == QString::number(quintptr(this))) {
        QList<int> moved;
        for (qsizetype i = 1; i < rows.size(); ++i)
            moved << rows[i].toInt();
        // Dropped on the upper half of a row: before it; lower half: after.
        const QPoint at = event->position().toPoint();
        const QModelIndex under = indexAt(at);
        const int to = !under.isValid() ? count() : under.row() + (at.y() >= visualRect(under).center().y() ? 1 : 0);
        move_rows(moved, to);
        // Moved here already: the drag must not also remove the rows.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        QListWidget::dropEvent(event);
    }
}

// --- ListBox -----------------------------------------------------------------

ListBox::ListBox(FileList::Accept accept, QString filters, bool ordered, QWidget* parent)
    : QWidget(parent), filters(std::move(filters)), ordered(ordered)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    hint = new QLabel(tovalin::tr("drop_hint"));
    hint->setObjectName(u"hint"_s);
    layout->addWidget(hint);
    list = new FileList(std::move(accept));
    layout->addWidget(list, 1);

    auto* row = new QHBoxLayout;
    const auto button = [&](const char* key, auto handler) {
        auto* b = new QPushButton(tovalin::tr(key));
        connect(b, &QPushButton::clicked, this, handler);
        row->addWidget(b);
    };
    button("add_files", &ListBox::add_files);
    button("add_folder", &ListBox::add_folder);
    button("remove", &ListBox::remove_selected);
    button("clear", [this] { list->clear(); });
    if (ordered) {
        button("up", [this] { _move(-1); });
        button("down", [this] { _move(+1); });
    }
    row->addStretch();
    layout->addLayout(row);
}

void ListBox::add_files()
{
    const QStringList files = ask_for_files(this, tovalin::tr("add_files"), dialog_folder(this), filters, QFileDialog::ExistingFiles);
    if (!files.isEmpty()) {
        remember_folder(this, files.back());
        list->add_paths(files);
    }
}

void ListBox::add_folder()
{
    const QString folder = ask_for_files(this, tovalin::tr("add_folder"), dialog_folder(this), {}, QFileDialog::Directory).value(0);
    if (!folder.isEmpty()) {
        remember_folder(this, folder, true);
        list->add_paths({folder});
    }
}

void ListBox::remove_selected()
{
    for (QListWidgetItem* it : list->selectedItems())
        delete list->takeItem(list->row(it));
}

void ListBox::_move(int d)
{
    QList<int> rows;
    for (QListWidgetItem* it : list->selectedItems())
        rows << list->row(it);
    if (rows.isEmpty())
        return;
    std::sort(rows.begin(), rows.end());
    if (d > 0)
        std::reverse(rows.begin(), rows.end());
    for (int r : rows) {
        const int to = r + d;
        if (to < 0 || to >= list->count())
            continue;
        QListWidgetItem* it = list->takeItem(r);
        list->insertItem(to, it);
        it->setSelected(true);
    }
}

// --- OutRow ------------------------------------------------------------------

OutRow::OutRow(MainWindow* win, std::string key, QWidget* parent)
    : QWidget(parent), win(win), key(std::move(key))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    same = new QCheckBox(tovalin::tr("same_folder"));
    edit = new QLineEdit(win->settings.text(this->key));
    btn = new QPushButton(tovalin::tr("browse"));
    ltr_field(edit);
    edit->setAccessibleName(tovalin::tr("output_folder"));
    layout->addWidget(same);
    layout->addWidget(edit, 1);
    layout->addWidget(btn);
    same->setChecked(edit->text().isEmpty());
    sync_enabled();
    connect(same, &QCheckBox::toggled, this, &OutRow::sync_enabled);
    connect(btn, &QPushButton::clicked, this, &OutRow::browse);
}

void OutRow::sync_enabled()
{
    edit->setEnabled(!same->isChecked());
    btn->setEnabled(!same->isChecked());
}

void OutRow::browse()
{
    const QString typed = edit->text().trimmed();
    const QString folder =
        ask_for_files(this, tovalin::tr("output_folder"), typed.isEmpty() ? dialog_folder(this) : typed, {}, QFileDialog::Directory).value(0);
    if (!folder.isEmpty()) {
        remember_folder(this, folder, true);
        edit->setText(QDir::toNativeSeparators(folder));
    }
}

QString OutRow::dir_for(const QString& src)
{
    const QString typed = edit->text().trimmed();
    if (same->isChecked() || typed.isEmpty()) {
        pending = QString();
        return QFileInfo(src).path();
    }
    pending = typed;
    return typed;
}

void OutRow::keep()
{
    // Once per choice: a batch writes the settings file once, not once per
    // file, and a folder nothing was written into is never remembered. A
    // tool never used keeps no key of its own.
    if (!pending)
        return;
    // "Next to each original" is written only over a folder remembered.
    const bool changed = pending->isEmpty() ? !win->settings.text(key).isEmpty()
                                            : saved != pending || win->settings.text(key) != *pending;
    if (changed) {
        win->settings.set(key, *pending);
        win->settings.save();
        saved = pending;
    }
    pending.reset();
}

// --- PdfPicker ---------------------------------------------------------------

PdfPicker::PdfPicker(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    btn = new QPushButton(tovalin::tr("choose_pdf"));
    lbl = new QLabel;
    layout->addWidget(btn);
    layout->addWidget(lbl, 1);
    setAcceptDrops(true);
    connect(btn, &QPushButton::clicked, this, &PdfPicker::choose);
}

void PdfPicker::choose()
{
    const QString f = ask_for_files(this, tovalin::tr("choose_pdf"), dialog_folder(this), pdf_filter(), QFileDialog::ExistingFile).value(0);
    if (!f.isEmpty()) {
        remember_folder(this, f);
        set(f);
    }
}

void PdfPicker::set(const QString& f, const QString& pw)
{
    // Counting reads the document's page tree (see core::page_rotations),
    // which still takes a while for a long document: not again for the same
    // file, unchanged, with the same password.
    const QFileInfo info(f);
    const QString key = QStringList{f, pw, QString::number(info.size()),
                                    QString::number(info.lastModified().toMSecsSinceEpoch())}
                            .join(QChar(0));
    path = f;
    if (key == asked)
        return;
    asked = key;
    password = pw;
    pages = -1;
    rotations.clear();
    const int ticket = ++generation;
    pending = true;
    lbl->setText(ltr(info.fileName()) + u"  ·  …"_s);
    // `self` is only used by the call posted through the link, which runs
    // while the picker exists.
    workers().run(Work::count, counter.link(), [self = this, ticket, f, pw](Link& link) {
        std::vector<int> rotations;
        QString sign;
        try {
            rotations = core::page_rotations(core::to_path(f), pw);
        } catch (const core::PdfProblem& e) {
            sign = e.code == core::PdfCode::password ? u"locked"_s : u"unreadable"_s;
        } catch (...) {
            // Failures the engine does not foresee (an unsupported
            // encryption method, say) are reported in full by the tab's
            // job; the label only shows that the file has a problem.
            sign = u"unreadable"_s;
        }
        // What the page tree took is free again: give its memory back.
        core::platform::return_free_memory();
        link.post([self, ticket, rotations = std::move(rotations), sign]() mutable {
            self->_counted(ticket, std::move(rotations), sign);
        });
    });
}

int PdfPicker::running_counts()
{
    return workers().running(Work::count);
}

void PdfPicker::_counted(int ticket, std::vector<int> rotations, const QString& sign)
{
    if (ticket != generation)
        return;  // a later choice is being counted
    pending = false;
    pages = sign.isEmpty() ? int(rotations.size()) : -1;
    this->rotations = std::move(rotations);
    const QString name = ltr(QFileInfo(path).fileName());
    const bool locked = sign == u"locked"_s;
    lbl->setText(name + u"  ·  "_s +
                 (pages >= 0 ? tovalin::trn("pages_n", pages, {{"n", pages}})
                             : tovalin::tr(locked ? "locked_mark" : "unreadable_mark")));
    lbl->setToolTip(pages >= 0 ? QString() : tovalin::tr(locked ? "mark_locked" : "mark_unreadable"));
    emit counted();
}

void PdfPicker::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        _accept_as_copy(event);
}

void PdfPicker::dropEvent(QDropEvent* event)
{
    for (const QString& f : local_files(event->mimeData())) {
        if (f.endsWith(u".pdf"_s, Qt::CaseInsensitive)) {
            set(f);
            break;
        }
    }
    _accept_as_copy(event);
}

}  // namespace tovalin::ui
