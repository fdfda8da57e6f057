#include "desktop_entry.h"
#include "fixtures.h"
#include "settings.h"

#include <QDir>
#include <QFile>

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

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
