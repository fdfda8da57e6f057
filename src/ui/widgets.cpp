#include "ui/widgets.h"

#include "core/images.h"
#include "core/paths.h"
#include "core/pdf.h"
#include "i18n.h"
#include "naming.h"
#include "settings.h"
#include "ui/main_window.h"

#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSet>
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

}  // namespace

const QString IMAGE_FILTER = u"Images (*.jpg *.jpeg *.png *.webp *.bmp *.gif *.tif *.tiff)"_s;
const QString PDF_FILTER = u"PDF (*.pdf)"_s;

bool accept_image(const QString& path)
{
    return core::is_image(core::to_path(path));
}

bool accept_pdf(const QString& path)
{
    return path.endsWith(u".pdf"_s, Qt::CaseInsensitive);
}

// --- FileList ----------------------------------------------------------------

FileList::FileList(Accept accept, QWidget* parent)
    : QListWidget(parent), accept(std::move(accept))
{
    setLayoutDirection(Qt::LeftToRight);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

QStringList FileList::paths() const
{
    QStringList out;
    for (int i = 0; i < count(); ++i)
        out << item(i)->data(Qt::UserRole).toString();
    return out;
}

void FileList::add_paths(const QStringList& paths)
{
    QStringList have_list = this->paths();
    QSet<QString> have(have_list.begin(), have_list.end());
    QStringList added;
    collect_files(paths, accept, added, have);
    for (const QString& p : added) {
        auto* it = new QListWidgetItem(QFileInfo(p).fileName(), this);
        it->setToolTip(p);
        it->setData(Qt::UserRole, p);
    }
}

void FileList::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        QListWidget::dragEnterEvent(event);
}

void FileList::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        QListWidget::dragMoveEvent(event);
}

void FileList::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        add_paths(local_files(event->mimeData()));
        event->acceptProposedAction();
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
    const QStringList files = QFileDialog::getOpenFileNames(this, tovalin::tr("add_files"), QString(), filters);
    if (!files.isEmpty())
        list->add_paths(files);
}

void ListBox::add_folder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tovalin::tr("add_folder"));
    if (!folder.isEmpty())
        list->add_paths({folder});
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

OutRow::OutRow(MainWindow* win, QWidget* parent)
    : QWidget(parent), win(win)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    same = new QCheckBox(tovalin::tr("same_folder"));
    edit = new QLineEdit(win->settings.text("out_dir"));
    btn = new QPushButton(tovalin::tr("browse"));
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
    const QString folder = QFileDialog::getExistingDirectory(this, tovalin::tr("output_folder"), edit->text());
    if (!folder.isEmpty())
        edit->setText(folder);
}

QString OutRow::dir_for(const QString& src)
{
    const QString typed = edit->text().trimmed();
    if (same->isChecked() || typed.isEmpty())
        return QFileInfo(src).path();
    win->settings.set("out_dir", typed);
    win->settings.save();
    return typed;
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
    const QString f = QFileDialog::getOpenFileName(this, tovalin::tr("choose_pdf"), QString(), u"PDF (*.pdf)"_s);
    if (!f.isEmpty())
        set(f);
}

void PdfPicker::set(const QString& f, const QString& pw)
{
    path = f;
    const QString name = QFileInfo(f).fileName();
    try {
        lbl->setText(name + u"  ·  "_s + tovalin::tr("pages_n", {{"n", core::page_count(core::to_path(f), pw)}}));
    } catch (const core::PdfProblem& e) {
        lbl->setText(name + (e.code == "password" ? u" 🔒"_s : u" ⚠"_s));
    } catch (const std::exception&) {
        // Failures the engine does not foresee (an unsupported encryption
        // method, say) must not escape into the event loop; the job that
        // the tab runs will report them in full.
        lbl->setText(name + u" ⚠"_s);
    }
}

void PdfPicker::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void PdfPicker::dropEvent(QDropEvent* event)
{
    for (const QString& f : local_files(event->mimeData())) {
        if (f.endsWith(u".pdf"_s, Qt::CaseInsensitive)) {
            set(f);
            break;
        }
    }
}

}  // namespace tovalin::ui
