#include "ui/main_window.h"

#include "build_config.h"
#include "core/image/images.h"
#include "core/paths.h"
#include "desktop_entry.h"
#include "i18n.h"
#include "report.h"
#include "settings.h"
#include "ui/arrange_tab.h"
#include "ui/images_tab.h"
#include "ui/pdf_tabs.h"
#include "ui/stamp_tab.h"
#include "ui/tab.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QTranslator>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>

using namespace Qt::StringLiterals;

namespace tovalin::ui {

namespace {

QString version_text()
{
    return tovalin::tr("dev_version", {{"v", QString::fromLatin1(VERSION)}});
}

QLabel* linked_label(const QString& html, QWidget* parent)
{
    auto* label = new QLabel(html, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setOpenExternalLinks(true);
    return label;
}

}  // namespace

MainWindow::MainWindow(QApplication* app, Settings& settings)
    : app(app), settings(settings)
{
    setWindowIcon(QIcon(resource("assets", "icon.png")));
    resize(900, 760);
    build();
    if (!settings.set_aside.empty())
        statusBar()->showMessage(tovalin::tr("settings_reset", {{"d", ltr(core::to_qstring(settings.set_aside.filename()))}}));
}

QString MainWindow::publisher() const
{
    return QString::fromUtf8(settings.text("language") == u"ar" ? PUBLISHER : PUBLISHER_EN);
}

void MainWindow::build(QTabWidget* old_tabs)
{
    setWindowTitle(tovalin::tr("title"));

    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);

    auto* header = new QHBoxLayout;
    auto* logo = new QLabel;
    const QPixmap pixmap(resource("assets", "logo.png"));
    if (!pixmap.isNull())
        logo->setPixmap(pixmap.scaledToHeight(44, Qt::SmoothTransformation));
    logo->setAccessibleName(tovalin::tr("logo", {{"p", publisher()}}));
    header->addWidget(logo);

    // The maker's name over the version, in two labels whose colours come
    // from the theme's style sheet, so that a theme change recolours them.
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    auto* brand = new QLabel(publisher());
    brand->setObjectName(u"brand"_s);
    auto* version = new QLabel(version_text());
    version->setObjectName(u"version"_s);
    version->setWordWrap(true);
    names->addWidget(brand);
    names->addWidget(version);
    header->addLayout(names, 1);

    lang = new QComboBox;
    lang->addItem(u"العربية"_s, u"ar"_s);
    lang->addItem(u"English"_s, u"en"_s);
    lang->addItem(u"Français"_s, u"fr"_s);
    lang->setCurrentIndex(std::max(0, lang->findData(settings.text("language"))));
    lang->setAccessibleName(tovalin::tr("language"));
    header->addWidget(lang);

    theme = new QComboBox;
    theme->addItem(tovalin::tr("dark"), u"dark"_s);
    theme->addItem(tovalin::tr("light"), u"light"_s);
    theme->setCurrentIndex(settings.text("theme") == u"dark" ? 0 : 1);
    theme->setAccessibleName(tovalin::tr("theme"));
    header->addWidget(theme);

    auto* about_btn = new QPushButton(tovalin::tr("about"));
    connect(about_btn, &QPushButton::clicked, this, &MainWindow::about);
    header->addWidget(about_btn);

    // Screen readers on Linux announce a drop-down by its value and by the
    // label that names it as its buddy, not by its accessible name: each
    // selector gets a label, kept out of sight.
    for (QComboBox* selector : {lang, theme}) {
        auto* label = new QLabel(selector->accessibleName(), root);
        label->setBuddy(selector);
        label->hide();
    }

    // Connected only now, so that setting the initial choices fires nothing.
    connect(lang, &QComboBox::currentIndexChanged, this, &MainWindow::change_lang);
    connect(theme, &QComboBox::currentIndexChanged, this, &MainWindow::change_theme);

    layout->addLayout(header);

    tabs = new QTabWidget;
    tabs->addTab(new ImagesTab(this), tovalin::tr("tab_images"));
    tabs->addTab(new MergeTab(this), tovalin::tr("tab_merge"));
    tabs->addTab(new SplitTab(this), tovalin::tr("tab_split"));
    tabs->addTab(new PagesTab(this), tovalin::tr("tab_pages"));
    tabs->addTab(new ConvertTab(this), tovalin::tr("tab_convert"));
    tabs->addTab(new CompressTab(this), tovalin::tr("tab_compress"));
    tabs->addTab(new ArrangeTab(this), tovalin::tr("tab_arrange"));
    tabs->addTab(new StampTab(this), tovalin::tr("tab_stamp"));
    layout->addWidget(tabs, 1);

    // Everything the user set up in the previous content's tabs, and what
    // their status lines said, carries over.
    if (old_tabs) {
        for (int i = 0; i < tabs->count() && i < old_tabs->count(); ++i)
            if (auto* tab = qobject_cast<Tab*>(tabs->widget(i)))
                if (auto* before = qobject_cast<Tab*>(old_tabs->widget(i)))
                    tab->carry_from(before);
        tabs->setCurrentIndex(old_tabs->currentIndex());
    }

    // A job that the previous content's tab started goes on: the new tab of
    // the same tool shows it as its own.
    for (BackgroundJob* job : findChildren<BackgroundJob*>(QString(), Qt::FindDirectChildrenOnly))
        for (int i = 0; i < tabs->count(); ++i)
            if (auto* tab = qobject_cast<Tab*>(tabs->widget(i));
                tab && job->tool == QLatin1StringView(tab->metaObject()->className()))
                tab->adopt(job);

    // Replaces (and deletes) the previous content with all of its tabs.
    setCentralWidget(root);
}

QList<BackgroundJob*> MainWindow::running() const
{
    QList<BackgroundJob*> jobs;
    for (BackgroundJob* job : findChildren<BackgroundJob*>(QString(), Qt::FindDirectChildrenOnly))
        if (!job->finished)
            jobs << job;
    return jobs;
}

bool MainWindow::ask_to_stop()
{
    QMessageBox box(QMessageBox::Question, tovalin::tr("title"), tovalin::tr("quit_running"), QMessageBox::NoButton, this);
    QPushButton* stop = box.addButton(tovalin::tr("stop_quit"), QMessageBox::AcceptRole);
    QPushButton* keep = box.addButton(tovalin::tr("keep_working"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == stop;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (running().isEmpty()) {
        quitting = false;
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    if (quitting || !ask_to_stop())
        return;
    // Jobs may have ended while the question was open.
    const QList<BackgroundJob*> jobs = running();
    if (jobs.isEmpty()) {
        close();
        return;
    }
    quitting = true;
    if (centralWidget())
        centralWidget()->setEnabled(false);
    for (BackgroundJob* job : jobs) {
        job->request_stop();
        // Queued: by then the job counts as finished and is on its way out.
        connect(job, &BackgroundJob::ended, this, [this] {
            if (running().isEmpty())
                close();
        }, Qt::QueuedConnection);
    }
}

void MainWindow::apply_look()
{
    const QString code = settings.text("language");
    set_lang(code.toStdString());
    // Qt's own texts (the file and folder dialogs' "Look in", "Open",
    // "Cancel"...) in the same language, from Qt's translations beside Qt
    // (or in the portable folder's "translations", which qt.conf names).
    static QTranslator* qt_texts = nullptr;
    if (qt_texts) {
        QCoreApplication::removeTranslator(qt_texts);
        delete qt_texts;
        qt_texts = nullptr;
    }
    if (code != u"en"_s) {
        auto* loaded = new QTranslator;
        if (loaded->load(u"qtbase_"_s + (code == u"fr"_s ? u"fr"_s : u"ar"_s), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(loaded);
            qt_texts = loaded;
        } else {
            delete loaded;
        }
    }
    const Qt::LayoutDirection direction = code == u"ar" ? Qt::RightToLeft : Qt::LeftToRight;
    QApplication::setLayoutDirection(direction);
    const QString name = settings.text("theme");
    QApplication::setPalette(tovalin::ui::palette(name, app->style()->standardPalette()));
    app->setStyleSheet(stylesheet(name, direction));
}

void MainWindow::change_lang()
{
    settings.set("language", lang->currentData().toString());
    settings.save();
    apply_look();
    // A message in the old language goes.
    statusBar()->clearMessage();
    // An offer still open is made again in the new language.
    if (menu_offer) {
        drop_menu_offer();
        offer_menu_entry();
    }
    // setCentralWidget defers deleting the old content (and this selector)
    // to the event loop, so rebuilding from inside its signal is safe, and
    // the old tabs are still there to carry the user's work over.
    build(tabs);
}

int MainWindow::open_files(const QStringList& paths)
{
    QStringList pdfs, images, not_found, not_opened;
    for (const QString& p : paths) {
        const QFileInfo info(p);
        const QString f = info.absoluteFilePath();
        if (!info.exists())
            not_found << ltr(info.fileName().isEmpty() ? p : info.fileName());
        else if (info.isDir() || core::is_image(core::to_path(f)))
            images << f;
        else if (f.endsWith(u".pdf"_s, Qt::CaseInsensitive))
            pdfs << f;
        else
            not_opened << ltr(info.fileName());
    }
    int shown = -1;
    if (!images.isEmpty()) {
        auto* tab = static_cast<ImagesTab*>(tabs->widget(0));
        tab->box->list->add_paths(images);
        shown = 0;
    }
    auto* pages = static_cast<PagesTab*>(tabs->widget(3));
    if (pdfs.size() == 1 && !pages->busy()) {
        // Another document starts with a clean form: the last one's range,
        // name and result do not belong to it.
        if (pages->picker->path != pdfs.front()) {
            pages->spec->clear();
            pages->name->clear();
            pages->clear_status();
        }
        pages->picker->set(pdfs.front());
        shown = 3;
    } else if (!pdfs.isEmpty()) {
        auto* merge = static_cast<MergeTab*>(tabs->widget(1));
        merge->box->list->add_paths(pdfs);
        shown = 1;
    }
    if (shown >= 0)
        tabs->setCurrentIndex(shown);
    QStringList said;
    if (!not_found.isEmpty())
        said << tovalin::tr("open_not_found", {{"f", not_found.join(u"، "_s)}});
    if (!not_opened.isEmpty())
        said << tovalin::tr("open_not_supported", {{"f", not_opened.join(u"، "_s)}});
    if (!said.isEmpty())
        statusBar()->showMessage(said.join(u"  "_s));
    return shown;
}

void MainWindow::drop_menu_offer()
{
    statusBar()->removeWidget(menu_offer);
    menu_offer->deleteLater();
    menu_offer = nullptr;
}

void MainWindow::offer_menu_entry()
{
    const QString folder = menu_folder();
    if (folder.isEmpty() || menu_offer || !settings["menu_offered"].is_null() || has_menu_entry(folder))
        return;
    menu_offer = new QWidget;
    auto* row = new QHBoxLayout(menu_offer);
    row->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(tovalin::tr("menu_offer"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    auto* add = new QPushButton(tovalin::tr("menu_add"));
    auto* later = new QPushButton(tovalin::tr("menu_not_now"));
    row->addWidget(add);
    row->addWidget(later);
    // Beside the status bar's messages, not under them: a message would
    // hide it for good.
    statusBar()->addPermanentWidget(menu_offer, 1);
    // Made only once answered: an offer the user never saw is made again
    // at the next start.
    const auto close_offer = [this] {
        settings["menu_offered"] = true;
        settings.save();
        drop_menu_offer();
    };
    connect(later, &QPushButton::clicked, this, close_offer);
    connect(add, &QPushButton::clicked, this, [this, folder, close_offer] {
        close_offer();
        const QString failed = add_menu_entry(folder, QApplication::applicationFilePath(), resource("assets", "icon.png"));
        statusBar()->showMessage(failed.isEmpty() ? tovalin::tr("menu_added") : failed);
    });
}

void MainWindow::change_theme()
{
    settings.set("theme", theme->currentData().toString());
    settings.save();
    apply_look();
}

void MainWindow::about()
{
    QDialog dialog(this);
    dialog.setWindowTitle(tovalin::tr("about"));
    dialog.setMinimumWidth(440);
    auto* layout = new QVBoxLayout(&dialog);

    auto* logo = new QLabel;
    const QPixmap pixmap(resource("assets", "logo.png"));
    if (!pixmap.isNull())
        logo->setPixmap(pixmap.scaledToWidth(280, Qt::SmoothTransformation));
    logo->setAccessibleName(tovalin::tr("logo", {{"p", publisher()}}));
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo);

    const auto link = [](const char* address, const char* key) {
        return u"<a href='%1'>%2</a>"_s.arg(QString::fromUtf8(address), tovalin::tr(key));
    };
    // The same colour as the header's maker line (the accent, or a darker
    // orange where the accent would be too faint on the light theme).
    layout->addWidget(linked_label(
        u"<h2 style='color:%1'>%2</h2>"_s.arg(brand_colour(settings.text("theme")).name(), publisher()), &dialog));
    layout->addWidget(linked_label(tovalin::tr("dev_free"), &dialog));
    layout->addWidget(linked_label(u"<b>"_s + tovalin::tr("title") + u"</b> &nbsp; "_s + version_text(), &dialog));
    layout->addWidget(linked_label(tovalin::tr("about_text"), &dialog));
    // One link a line: a long one never wraps in its middle.
    layout->addWidget(linked_label(QStringList{link(SITE_URL, "dev_site"), link(APPS_URL, "dev_apps"),
                                               link(FACEBOOK_URL, "dev_fb")}
                                       .join(u"<br>"_s),
                                   &dialog));
    layout->addWidget(linked_label(tovalin::tr("credits"), &dialog));
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* licence_btn = buttons->addButton(tovalin::tr("licences"), QDialogButtonBox::ActionRole);
    connect(licence_btn, &QPushButton::clicked, this, &MainWindow::licences);
    QPushButton* close = buttons->addButton(tovalin::tr("close"), QDialogButtonBox::RejectRole);
    connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.exec();
}

// The licences of the program and of everything its folder carries: the
// list made when the folder was packaged (licenses/components.tsv: component,
// version, licence, file), and the text of the chosen row's file.
void MainWindow::licences()
{
    std::unique_ptr<QDialog> dialog(licences_dialog());
    dialog->exec();
}

QDialog* MainWindow::licences_dialog()
{
    auto* dialog = new QDialog(this);
    dialog->setWindowTitle(tovalin::tr("licences"));
    dialog->resize(720, 560);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(linked_label(tovalin::tr("licence_own"), dialog));

    auto* table = new QTableWidget(0, 3);
    table->setHorizontalHeaderLabels({tovalin::tr("licence_component"), tovalin::tr("licence_version"), tovalin::tr("licence")});
    table->setAccessibleName(tovalin::tr("licences"));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    auto* text = new QPlainTextEdit;
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setLayoutDirection(Qt::LeftToRight);
    text->setAccessibleName(tovalin::tr("licence_text"));

    const QString dir = resource("licenses");
    QFile list(dir + u"/components.tsv"_s);
    QStringList files;
    if (list.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : list.readAll().split('\n')) {
            const QStringList cells = QString::fromUtf8(line).split(u'\t');
            if (cells.size() < 4 || cells[0] == u"component"_s)
                continue;
            const int r = table->rowCount();
            table->insertRow(r);
            for (int c = 0; c < 3; ++c) {
                // Names, versions and licence names are Latin: kept whole
                // in a right-to-left table ("1.0.6-1+b1", not "b1+1.0.6-1").
                // The list says "see text" where a package's copyright file
                // names no licence in a form a program can read.
                const QString cell = c == 2 && cells[c] == u"see text"_s ? tovalin::tr("licence_see_text") : ltr(cells[c]);
                auto* item = new QTableWidgetItem(cell);
                item->setData(Qt::AccessibleTextRole, cell);
                table->setItem(r, c, item);
            }
            files << cells[3];
        }
    }
    if (files.isEmpty()) {
        auto* none = new QLabel(tovalin::tr("licence_unpackaged"));
        none->setWordWrap(true);
        layout->addWidget(none, 1, Qt::AlignTop);
        dialog->resize(560, 240);
    }
    connect(table, &QTableWidget::currentCellChanged, dialog, [=](int row) {
        QFile file(dir + u'/' + files.value(row));
        text->setPlainText(file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
    });
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(table);
    split->addWidget(text);
    layout->addWidget(split, 1);
    if (files.isEmpty())
        split->hide();
    else
        table->setCurrentCell(0, 0);

    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* close = buttons->addButton(tovalin::tr("close"), QDialogButtonBox::RejectRole);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

}  // namespace tovalin::ui
