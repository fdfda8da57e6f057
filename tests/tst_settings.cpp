#include "desktop_entry.h"
#include "fixtures.h"
#include "settings.h"

#include "i18n.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>

#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <iterator>

using namespace Qt::StringLiterals;
using tovalin::Settings;
namespace fs = std::filesystem;
using fixtures::read_bytes;
using fixtures::write_bytes;

namespace {

fs::path dir_path(const QTemporaryDir& dir)
{
    return fs::path(dir.path().toStdU16String());
}

}  // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void desktop_entry_exec_data();
    void desktop_entry_exec();
    void menu_entry_added_repaired_removed();
    void first_run_makes_data_folder_only();
    void fallback_when_data_cannot_be_made();
    void saved_format_data();
    void saved_format();
    void malformed_file_gives_defaults_data();
    void malformed_file_gives_defaults();
    void wrong_type_is_absent_but_kept();
    void failed_save_is_ignored();
    void unreadable_kept_aside();
    void unwritable_data_folder_data();
    void unwritable_data_folder();
    void oversized_file_data();
    void oversized_file();
};

void TestSettings::first_run_makes_data_folder_only()
{
    QTemporaryDir base;
    Settings s(dir_path(base));
    const fs::path data = dir_path(base) / "data";
    QCOMPARE(s.path, data / "settings.json");
    QVERIFY(fs::is_directory(data));
    QVERIFY(!fs::exists(data / ".w"));
    QVERIFY(!fs::exists(s.path));  // nothing is written until the first save
    QCOMPARE(s.text("language"), u"ar"_s);
    QCOMPARE(s.text("theme"), u"dark"_s);
    QCOMPARE(s.text("out_dir", u"x"_s), QString());
}

void TestSettings::fallback_when_data_cannot_be_made()
{
    QTemporaryDir base, appdata;
    write_bytes(dir_path(base) / "data", "in the way");
    qputenv("APPDATA", appdata.path().toUtf8());
    Settings s(dir_path(base));
    qunsetenv("APPDATA");
    QCOMPARE(s.path, dir_path(appdata) / "Tovalin" / "settings.json");
    QVERIFY(fs::is_directory(dir_path(appdata) / "Tovalin"));
    s.save();
    QVERIFY(fs::exists(s.path));
    QCOMPARE(read_bytes(dir_path(base) / "data"), std::string("in the way"));
}

void TestSettings::saved_format_data()
{
    QTest::addColumn<QByteArray>("file");      // what is on disk before ("" = no file)
    QTest::addColumn<QString>("key");          // then this key is set...
    QTest::addColumn<QString>("value");        // ...to this value, and saved
    QTest::addColumn<QByteArray>("expected");  // the file's bytes after the save

    QTest::newRow("fresh save")
        << QByteArray() << u"theme"_s << u"dark"_s
        << QByteArray("{\n  \"language\": \"ar\",\n  \"theme\": \"dark\",\n  \"out_dir\": \"\"\n}");
    QTest::newRow("unknown key kept after the defaults")
        << QByteArray("{\"zoom\": 2, \"language\": \"fr\", \"extra\": [1, \"x\"]}") << u"theme"_s << u"light"_s
        << QByteArray("{\n  \"language\": \"fr\",\n  \"theme\": \"light\",\n  \"out_dir\": \"\",\n"
                      "  \"zoom\": 2,\n  \"extra\": [\n    1,\n    \"x\"\n  ]\n}");
    QTest::newRow("arabic written as itself")
        << QByteArray() << u"out_dir"_s << u"/home/سارة/صور"_s
        << QByteArray("{\n  \"language\": \"ar\",\n  \"theme\": \"dark\",\n  \"out_dir\": \"/home/سارة/صور\"\n}");
}

void TestSettings::saved_format()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);

    QTemporaryDir base;
    fs::create_directories(dir_path(base) / "data");
    if (!file.isEmpty())
        write_bytes(dir_path(base) / "data" / "settings.json", file.toStdString());
    Settings s(dir_path(base));
    s.set(key.toStdString(), value);
    s.save();
    QCOMPARE(QByteArray::fromStdString(read_bytes(s.path)), expected);

    // And it reads back to the same values.
    Settings again(dir_path(base));
    QCOMPARE(again.text(key.toStdString()), value);
}

void TestSettings::malformed_file_gives_defaults_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("not json") << QByteArray("language = fr");
    QTest::newRow("json list") << QByteArray("[\"language\", \"fr\"]");
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"language\": \"fr\"}");
    QTest::newRow("not utf-8") << QByteArray("{\"language\": \"fr\xE9\"}");
    QTest::newRow("cut short") << QByteArray("{\"language\": \"fr\"");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("nested 100000 deep") << "{\"language\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
}

void TestSettings::malformed_file_gives_defaults()
{
    QFETCH(QByteArray, file);
    QTemporaryDir base;
    fs::create_directories(dir_path(base) / "data");
    write_bytes(dir_path(base) / "data" / "settings.json", file.toStdString());
    Settings s(dir_path(base));
    QCOMPARE(QByteArray::fromStdString(s.dump()), QByteArray::fromStdString(Settings::DEFAULTS.dump(2)));
    // The file is kept aside, and the next save does not touch it.
    const fs::path aside = dir_path(base) / "data" / "settings.json.bad";
    QCOMPARE(s.set_aside, aside);
    s.set("theme", u"light"_s);
    s.save();
    QCOMPARE(QByteArray::fromStdString(read_bytes(aside)), file);
    QCOMPARE(Settings(dir_path(base)).text("theme"), u"light"_s);
}

// Whatever stands where the file should be, the program starts with the
// defaults; an earlier kept file is never overwritten.
void TestSettings::unreadable_kept_aside()
{
    QTemporaryDir base;
    const fs::path data = dir_path(base) / "data";
    fs::create_directories(data / "settings.json" / "inside");
    write_bytes(data / "settings.json.bad", "earlier");
    Settings s(dir_path(base));
    QCOMPARE(s.text("language"), u"ar"_s);
    QCOMPARE(s.set_aside, data / "settings.json (1).bad");
    QVERIFY(fs::is_directory(data / "settings.json (1).bad" / "inside"));
    QCOMPARE(read_bytes(data / "settings.json.bad"), std::string("earlier"));
    s.save();
    QVERIFY(fs::is_regular_file(s.path));
    QVERIFY(Settings(dir_path(base)).set_aside.empty());
}

void TestSettings::wrong_type_is_absent_but_kept()
{
    QTemporaryDir base;
    fs::create_directories(dir_path(base) / "data");
    write_bytes(dir_path(base) / "data" / "settings.json", "{\"out_dir\": 5, \"theme\": null}");
    Settings s(dir_path(base));
    QCOMPARE(s.text("out_dir", u"none"_s), u"none"_s);
    QCOMPARE(s.text("theme", u"dark"_s), u"dark"_s);
    s.set("language", u"en"_s);
    s.save();
    QCOMPARE(QByteArray::fromStdString(read_bytes(s.path)),
             QByteArray("{\n  \"language\": \"en\",\n  \"theme\": null,\n  \"out_dir\": 5\n}"));
}

void TestSettings::failed_save_is_ignored()
{
    QTemporaryDir base;
    Settings s(dir_path(base));
    fs::create_directories(s.path);  // a folder where the file should go
    s.set("theme", u"light"_s);
    s.save();
    QVERIFY(fs::is_directory(s.path));
    QCOMPARE(s.text("theme"), u"light"_s);
}

void TestSettings::desktop_entry_exec_data()
{
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("exec");  // the Exec line as the file holds it
    QTest::newRow("plain") << u"/opt/Tovalin/tovalin"_s << u"Exec=\"/opt/Tovalin/tovalin\" %F"_s;
    QTest::newRow("spaces and Arabic letters")
        << u"/home/سارة/My Apps/توفالين 1/tovalin"_s << u"Exec=\"/home/سارة/My Apps/توفالين 1/tovalin\" %F"_s;
    // Inside the quotes: \" \` \$ \\ ; then every backslash doubled once
    // more as a string value; % doubled as it is not a field code.
    QTest::newRow("reserved characters")
        << u"/tmp/a \"b\" $HOME `x` 100% c\\d/tovalin"_s
        << u"Exec=\"/tmp/a \\\\\"b\\\\\" \\\\$HOME \\\\`x\\\\` 100%% c\\\\\\\\d/tovalin\" %F"_s;
    QTest::newRow("single quote, semicolon, hash") << u"/x/it's;#1/tovalin"_s << u"Exec=\"/x/it's;#1/tovalin\" %F"_s;
}

void TestSettings::desktop_entry_exec()
{
    QFETCH(QString, exe);
    QFETCH(QString, exec);
    const QString text = tovalin::desktop_entry_text(exe, u"/opt/Tovalin/assets/icon.png"_s);
    QVERIFY2(text.split(u'\n').contains(exec), qPrintable(text));
    QVERIFY(text.startsWith(u"[Desktop Entry]\n"_s));
    QVERIFY(text.contains(u"\nMimeType=application/pdf;image/jpeg;"_s));
    QVERIFY(text.contains(u"\nName[ar]=توفالين\n"_s));
    // Read back, it names the same program.
    QCOMPARE(tovalin::entry_program(text), exe);
}

void TestSettings::menu_entry_added_repaired_removed()
{
    QTemporaryDir dir;
    const QString menu = dir.filePath(u"share/applications"_s);
    const QString entry = menu + u"/tovalin.desktop"_s;
    const QString icon = dir.filePath(u"icon.png"_s);
    const auto program = [&] {
        QFile f(entry);
        return f.open(QIODevice::ReadOnly) ? tovalin::entry_program(QString::fromUtf8(f.readAll())) : QString();
    };
    // A program that exists: an executable file.
    const QString here = dir.filePath(u"here/tovalin"_s);
    QVERIFY(QDir().mkpath(dir.filePath(u"here"_s)));
    write_bytes(fs::path(here.toStdU16String()), "#!/bin/sh\n");
    QVERIFY(QFile::setPermissions(here, QFile::permissions(here) | QFileDevice::ExeOwner));

    QVERIFY(!tovalin::has_menu_entry(menu));
    QCOMPARE(tovalin::add_menu_entry(menu, dir.filePath(u"old place/tovalin"_s), icon), QString());
    QVERIFY(tovalin::has_menu_entry(menu));
    QCOMPARE(program(), dir.filePath(u"old place/tovalin"_s));
    // The folder moved: the entry follows the program that starts.
    QVERIFY(tovalin::repair_menu_entry(menu, here, icon));
    QCOMPARE(program(), here);
    // Another copy, elsewhere, leaves an entry whose program exists alone.
    QVERIFY(!tovalin::repair_menu_entry(menu, dir.filePath(u"copy/tovalin"_s), icon));
    QCOMPARE(program(), here);
    // Nothing else left there but the cache the desktop's tool may write.
    QStringList left = QDir(menu).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(u"mimeinfo.cache"_s);
    QCOMPARE(left, QStringList{u"tovalin.desktop"_s});

    QCOMPARE(tovalin::remove_menu_entry(menu), QString());
    QVERIFY(!tovalin::has_menu_entry(menu));
    QCOMPARE(tovalin::remove_menu_entry(menu), QString());  // already gone: fine
    QVERIFY(!tovalin::repair_menu_entry(menu, here, icon));  // nothing to repair, nothing made
    QVERIFY(!tovalin::has_menu_entry(menu));
}

// A data folder that cannot be written (a read-only medium, a program
// folder shared by several users) still holds the user's settings: they are
// used, kept in memory for the session, and the window says so once.
void TestSettings::unwritable_data_folder_data()
{
    QTest::addColumn<QByteArray>("file");    // data/settings.json ("" = none)
    QTest::addColumn<bool>("permissions");   // the folder made read-only, not only found so
    QTest::addColumn<bool>("in_data");       // the settings' place stays data/ (else the fallback)
    QTest::addColumn<QString>("language");   // as read
    QTest::addColumn<QString>("notice");     // what the window says, in English ("" = nothing)

    const QByteArray mine("{\n  \"language\": \"en\",\n  \"theme\": \"light\",\n  \"out_dir\": \"/home/sara/out\"\n}");
    QTest::newRow("settings file: used, not saved") << mine << false << true << u"en"_s << u"cannot be written"_s;
    QTest::newRow("settings file, folder read-only") << mine << true << true << u"en"_s << u"cannot be written"_s;
    QTest::newRow("no settings file: the fallback folder") << QByteArray() << false << false << u"ar"_s << QString();
    QTest::newRow("unreadable file: defaults, file left") << QByteArray("{\"language\": \"en\"") << false << true
                                                          << u"ar"_s << u"could not be read and was left"_s;
}

void TestSettings::unwritable_data_folder()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, permissions);
    QFETCH(bool, in_data);
    QFETCH(QString, language);
    QFETCH(QString, notice);

    QTemporaryDir base, appdata;
    qputenv("APPDATA", appdata.path().toUtf8());
    const auto restore = qScopeGuard([] { qunsetenv("APPDATA"); });
    const fs::path data = dir_path(base) / "data";
    const fs::path file_path = data / "settings.json";
    fs::create_directories(data);
    if (!file.isEmpty())
        write_bytes(file_path, file.toStdString());

    tovalin::WriteTest writable = [](const fs::path&) { return false; };
    if (permissions) {
        fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
        if (tovalin::can_write(data)) {
            fs::permissions(data, fs::perms::owner_all);
            QSKIP("this user writes in read-only folders (a superuser)");
        }
        writable = tovalin::can_write;
    }
    const auto writable_again = qScopeGuard([&] { fs::permissions(data, fs::perms::owner_all); });

    Settings s(dir_path(base), writable);
    QCOMPARE(s.path, in_data ? file_path : dir_path(appdata) / "Tovalin" / "settings.json");
    QCOMPARE(s.read_only, in_data);
    QCOMPARE(s.text("language"), language);
    if (language == u"en") {
        QCOMPARE(s.text("theme"), u"light"_s);
        QCOMPARE(s.text("out_dir"), u"/home/sara/out"_s);
    }
    tovalin::set_lang("en");
    const QString said = s.notice();
    tovalin::set_lang("ar");
    if (notice.isEmpty()) {
        QCOMPARE(said, QString());
    } else {
        QVERIFY2(said.contains(notice), qPrintable(said));
        // The place named is the one that holds the settings.
        QString plain = said;
        plain.remove(QChar(0x2066)).remove(QChar(0x2069)).remove(QChar(0x200E));
        QVERIFY2(plain.contains(QDir::toNativeSeparators(tovalin::core::to_qstring(language == u"en" ? data : file_path))),
                 qPrintable(said));
    }

    // A change lasts for the session; nothing is written anywhere.
    s.set("theme", u"dark"_s);
    s.save();
    QCOMPARE(s.text("theme"), u"dark"_s);
    if (in_data) {
        QCOMPARE(QByteArray::fromStdString(read_bytes(file_path)), file);
        QCOMPARE(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);  // no temporary or .bad file
        QVERIFY(!fs::exists(dir_path(appdata) / "Tovalin" / "settings.json"));
    } else {
        QVERIFY(fs::exists(s.path));
        QVERIFY(!fs::exists(file_path));
    }
}

// A settings file far larger than settings can be is not read: the start
// neither waits for it nor holds it in memory, and the file is kept.
void TestSettings::oversized_file_data()
{
    QTest::addColumn<QByteArray>("head");  // the file's first bytes
    QTest::addColumn<qint64>("size");      // its size, the rest blanks (or zeros for a gap)
    QTest::addColumn<bool>("sparse");      // the rest a gap that takes no disk
    QTest::addColumn<bool>("writable");    // the data folder

    // Valid settings, only too large.
    const QByteArray valid("{\"language\": \"en\", \"theme\": \"light\"");
    QTest::newRow("valid settings just past 1 MiB") << valid << qint64(Settings::MAX_FILE + 1) << false << true;
    QTest::newRow("400 MB") << valid << qint64(400) * 1024 * 1024 << true << true;
    QTest::newRow("400 MB, folder not writable") << valid << qint64(400) * 1024 * 1024 << true << false;
}

void TestSettings::oversized_file()
{
    QFETCH(QByteArray, head);
    QFETCH(qint64, size);
    QFETCH(bool, sparse);
    QFETCH(bool, writable);

    QTemporaryDir base;
    const fs::path data = dir_path(base) / "data";
    const fs::path file = data / "settings.json";
    fs::create_directories(data);
    {
        QFile f(tovalin::core::to_qstring(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(head), head.size());
        if (!sparse) {
            // Blanks, then the end of the object: valid JSON whole.
            QCOMPARE(f.write(QByteArray(size - head.size() - 1, ' ')), size - head.size() - 1);
            QCOMPARE(f.write("}"), qint64(1));
        }
    }
    if (sparse)
        fs::resize_file(file, std::uintmax_t(size));

    QElapsedTimer clock;
    clock.start();
    Settings s(dir_path(base), [writable](const fs::path&) { return writable; });
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(QByteArray::fromStdString(s.dump()), QByteArray::fromStdString(Settings::DEFAULTS.dump(2)));

    // The file is kept whole: set aside beside it, or, where the folder
    // cannot be written, left where it is, and nothing saved over it.
    const fs::path kept = writable ? data / "settings.json.bad" : file;
    QCOMPARE(s.set_aside, writable ? kept : fs::path());
    QCOMPARE(s.read_only, !writable);
    tovalin::set_lang("en");
    const QString said = s.notice();
    tovalin::set_lang("ar");
    QCOMPARE(said.isEmpty(), writable);
    s.set("theme", u"light"_s);
    s.save();
    QCOMPARE(fs::file_size(kept), std::uintmax_t(size));
    std::ifstream in(kept, std::ios::binary);
    std::string start(std::size_t(head.size()), '\0');
    in.read(start.data(), std::streamsize(start.size()));
    QCOMPARE(QByteArray::fromStdString(start), head);
    if (writable)
        QCOMPARE(Settings(dir_path(base)).text("theme"), u"light"_s);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
