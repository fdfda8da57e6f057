/*
 * Checks the string table and its lookup in Arabic, English and French: the keys that exist, the
 * placeholders filled by name and the plural form chosen by a count. The language is one shared
 * setting, changed by set_lang and read by tr and trn, so a text depends on the last language set
 * before the call. Two tests set it from each data row; the placeholder test makes its texts while
 * its rows are being built and switches language between them. Arabic is set again after every
 * row.
 */
#include "i18n.h"

#include <QTest>

using namespace Qt::StringLiterals;
using tovalin::set_lang;

namespace tovalin {
// The number of rows in the string table (defined beside the table).
int table_size();
}


class TestI18n : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each data row, also after one that a failed comparison ended early,
    // so the next row starts from the same language.
    void cleanup() { set_lang("ar"); }
    void table_has_every_row();
    void lookup_data();
    void lookup();
    void placeholders_data();
    void placeholders();
    void plurals_data();
    void plurals();
};

void TestI18n::table_has_every_row()
{
    // An exact count: adding or removing a table row means changing this number too. It notices a
    // lost row whose key the list below does not name.
    QCOMPARE(tovalin::table_size(), 245);
    for (const char* key : {"title", "about_text", "drop_hint", "pages_n", "err_password", "err_broken", "err_range",
                            "err_empty", "err_other", "done_images", "failed_n", "a270", "jpg", "tab_compress",
                            "already_compact", "done_compress", "max_size", "max_size_png", "never_larger", "kept_n",
                            "over_n", "grew_n", "page_n", "page_strip", "stamp_done", "metadata", "meta_remove", "meta_location",
                            "meta_keep", "fmt_missing", "min_saving", "keep_folders", "keep_dates"})
        QVERIFY2(tovalin::has_key(key), key);
    // An absent key, so a has_key that said yes to everything would fail here.
    QVERIFY(!tovalin::has_key("err_foo"));
}

void TestI18n::lookup_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("arabic") << u"ar"_s << u"tab_merge"_s << u"دمج PDF"_s;
    QTest::newRow("english") << u"en"_s << u"tab_merge"_s << u"Merge PDF"_s;
    QTest::newRow("french") << u"fr"_s << u"tab_merge"_s << u"Fusionner PDF"_s;
    QTest::newRow("unknown code is arabic") << u"de"_s << u"start"_s << u"ابدأ"_s;
    // A key that is not in the table comes back as its own text, whatever the language, not as an
    // empty string.
    QTest::newRow("missing key, arabic") << u"ar"_s << u"no_such_key"_s << u"no_such_key"_s;
    QTest::newRow("missing key, english") << u"en"_s << u"no_such_key"_s << u"no_such_key"_s;
    // Without values nothing is filled: {a} and {b} stay as the table has them. The placeholder
    // rows fill the same key to 3/10.
    QTest::newRow("no values keep braces") << u"en"_s << u"working"_s << u"Working... {a}/{b}"_s;
}

void TestI18n::lookup()
{
    QFETCH(QString, lang);
    QFETCH(QString, key);
    QFETCH(QString, text);
    set_lang(lang.toStdString());
    QCOMPARE(tovalin::tr(key.toStdString()), text);
}

void TestI18n::placeholders_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The texts below are made at once, in the language set last. Moving a row across a set_lang
    // call changes its text, whatever its lang column says.
    set_lang("en");
    // The count goes in twice: the bare 12 picks the plural form, the pair named "n" fills {n} in
    // it.
    QTest::newRow("integer") << u"en"_s << tovalin::trn("pages_n", 12, {{"n", 12}}) << u"12 pages"_s;
    QTest::newRow("two values") << u"en"_s << tovalin::tr("working", {{"a", 3}, {"b", 10}}) << u"Working... 3/10"_s;
    QTest::newRow("extra value ignored") << u"en"_s << tovalin::tr("err_empty", {{"d", u"empty"_s}})
                                         << u"Nothing to create (or all pages would be deleted)."_s;
    // The value itself contains {d}, and it must come out as it went in: filling goes over the
    // table's text, not over what it has just put there.
    QTest::newRow("value holding braces is not filled again")
        << u"en"_s << tovalin::tr("err_password", {{"d", u"{d}.pdf"_s}}) << u"Password required: {d}.pdf"_s;
    set_lang("ar");
    QTest::newRow("arabic") << u"ar"_s << tovalin::tr("dev_version", {{"v", u"1.0.0"_s}}) << u"الإصدار 1.0.0"_s;
    set_lang("fr");
    QTest::newRow("french, named") << u"fr"_s << tovalin::trn("done_images", 2, {{"n", 2}, {"before", u"1 MB"_s}, {"after", u"2 KB"_s}, {"pct", 50}})
                                   << u"Terminé : 2 images, 1 MB → 2 KB (économie 50 %)"_s;
}

void TestI18n::plurals_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("files");  // done_files
    QTest::addColumn<QString>("pages");  // pages_n
    // The last two digits decide beyond 2: 3 to 10 take one form, 11 to 99 another, and 100 to 102
    // a third. So 103 reads like 3, and 1321, ending in 21, like 11.
    QTest::newRow("ar 0") << u"ar"_s << 0 << u"لم يتم إنشاء أي ملف"_s << u"لا صفحات"_s;
    QTest::newRow("ar 1") << u"ar"_s << 1 << u"تم إنشاء ملف واحد"_s << u"صفحة واحدة"_s;
    QTest::newRow("ar 2") << u"ar"_s << 2 << u"تم إنشاء ملفين"_s << u"صفحتان"_s;
    QTest::newRow("ar 3") << u"ar"_s << 3 << u"تم إنشاء 3 ملفات"_s << u"3 صفحات"_s;
    QTest::newRow("ar 10") << u"ar"_s << 10 << u"تم إنشاء 10 ملفات"_s << u"10 صفحات"_s;
    QTest::newRow("ar 11") << u"ar"_s << 11 << u"تم إنشاء 11 ملفًا"_s << u"11 صفحة"_s;
    QTest::newRow("ar 99") << u"ar"_s << 99 << u"تم إنشاء 99 ملفًا"_s << u"99 صفحة"_s;
    QTest::newRow("ar 100") << u"ar"_s << 100 << u"تم إنشاء 100 ملف"_s << u"100 صفحة"_s;
    QTest::newRow("ar 102") << u"ar"_s << 102 << u"تم إنشاء 102 ملف"_s << u"102 صفحة"_s;
    QTest::newRow("ar 103") << u"ar"_s << 103 << u"تم إنشاء 103 ملفات"_s << u"103 صفحات"_s;
    QTest::newRow("ar 1321") << u"ar"_s << 1321 << u"تم إنشاء 1321 ملفًا"_s << u"1321 صفحة"_s;
    // English has its singular at 1 alone, so 0 is plural.
    QTest::newRow("en 0") << u"en"_s << 0 << u"0 files created"_s << u"0 pages"_s;
    QTest::newRow("en 1") << u"en"_s << 1 << u"1 file created"_s << u"1 page"_s;
    QTest::newRow("en 2") << u"en"_s << 2 << u"2 files created"_s << u"2 pages"_s;
    // French counts 0 with the singular, unlike English; its plural starts at 2.
    QTest::newRow("fr 0") << u"fr"_s << 0 << u"0 fichier créé"_s << u"0 page"_s;
    QTest::newRow("fr 1") << u"fr"_s << 1 << u"1 fichier créé"_s << u"1 page"_s;
    QTest::newRow("fr 2") << u"fr"_s << 2 << u"2 fichiers créés"_s << u"2 pages"_s;
}

// Counts take the form their language gives the number (Arabic has six).
void TestI18n::plurals()
{
    QFETCH(QString, lang);
    QFETCH(int, n);
    QFETCH(QString, files);
    QFETCH(QString, pages);
    tovalin::set_lang(lang.toStdString());
    QCOMPARE(tovalin::trn("done_files", n, {{"n", n}}), files);
    QCOMPARE(tovalin::trn("pages_n", n, {{"n", n}}), pages);
    tovalin::set_lang("en");
}

void TestI18n::placeholders()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The text was filled while the rows were built, so only the comparison is left.
    QCOMPARE(text, expected);
}

QTEST_GUILESS_MAIN(TestI18n)
#include "tst_i18n.moc"
