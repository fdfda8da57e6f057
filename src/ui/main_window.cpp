#include "ui/main_window.h"

#include "build_config.h"
#include "i18n.h"
#include "settings.h"
#include "ui/images_tab.h"
#include "ui/pdf_tabs.h"
#include "ui/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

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
}

QString MainWindow::publisher() const
{
    return QString::fromUtf8(settings.text("language") == u"ar" ? PUBLISHER : PUBLISHER_EN);
}

void MainWindow::build()
{
    setWindowTitle(tovalin::tr("title"));

    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);

    auto* header = new QHBoxLayout;
    auto* logo = new QLabel;
    const QPixmap pixmap(resource("assets", "logo.png"));
    if (!pixmap.isNull())
        logo->setPixmap(pixmap.scaledToHeight(44, Qt::SmoothTransformation));
    header->addWidget(logo);

    auto* name = new QLabel(u"<b style='color:%1'>%2</b><br><span style='color:#8b93a3'>%3</span>"_s
                                .arg(QString::fromLatin1(ACCENT), publisher(), version_text()));
    name->setObjectName(u"publisher"_s);
    name->setTextFormat(Qt::RichText);
    name->setWordWrap(true);
    header->addWidget(name, 1);

    lang = new QComboBox;
    lang->addItem(u"العربية"_s, u"ar"_s);
    lang->addItem(u"English"_s, u"en"_s);
    lang->addItem(u"Français"_s, u"fr"_s);
    lang->setCurrentIndex(std::max(0, lang->findData(settings.text("language"))));
    header->addWidget(lang);

    theme = new QComboBox;
    theme->addItem(tovalin::tr("dark"), u"dark"_s);
    theme->addItem(tovalin::tr("light"), u"light"_s);
    theme->setCurrentIndex(settings.text("theme") == u"dark" ? 0 : 1);
    header->addWidget(theme);

    auto* about_btn = new QPushButton(tovalin::tr("about"));
    connect(about_btn, &QPushButton::clicked, this, &MainWindow::about);
    header->addWidget(about_btn);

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
    layout->addWidget(tabs, 1);

    // Replaces (and deletes) the previous content with all of its tabs.
    setCentralWidget(root);
}

void MainWindow::apply_look()
{
    const QString code = settings.text("language");
    set_lang(code.toStdString());
    QApplication::setLayoutDirection(code == u"ar" ? Qt::RightToLeft : Qt::LeftToRight);
    app->setStyleSheet(stylesheet(settings.text("theme")));
}

void MainWindow::change_lang()
{
    settings.set("language", lang->currentData().toString());
    settings.save();
    apply_look();
    // setCentralWidget defers deleting the old content (and this selector)
    // to the event loop, so rebuilding from inside its signal is safe.
    build();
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
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo);

    const auto link = [](const char* address, const char* key) {
        return u"<a href='%1'>%2</a>"_s.arg(QString::fromUtf8(address), tovalin::tr(key));
    };
    layout->addWidget(linked_label(u"<h2 style='color:%1'>%2</h2>"_s.arg(QString::fromLatin1(ACCENT), publisher()), &dialog));
    layout->addWidget(linked_label(tovalin::tr("dev_free"), &dialog));
    layout->addWidget(linked_label(u"<b>"_s + tovalin::tr("title") + u"</b> &nbsp; "_s + version_text(), &dialog));
    layout->addWidget(linked_label(tovalin::tr("about_text"), &dialog));
    layout->addWidget(linked_label(QStringList{link(SITE_URL, "dev_site"), link(APPS_URL, "dev_apps"),
                                               link(FACEBOOK_URL, "dev_fb")}
                                       .join(u" &nbsp;·&nbsp; "_s),
                                   &dialog));
    dialog.exec();
}

}  // namespace tovalin::ui
