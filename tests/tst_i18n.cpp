#include "i18n.h"

#include <QTest>

using namespace Qt::StringLiterals;
using tovalin::set_lang;


class TestI18n : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { set_lang("ar"); }
    void table_has_every_row();
    void lookup_data();
    void lookup();
    void placeholders_data();
    void placeholders();
};

void TestI18n::table_has_every_row()
{
    QCOMPARE(tovalin::table_size(), 109);
    for (const char* key : {"title", "about_text", "drop_hint", "pages_n", "err_password", "err_broken", "err_range",
                            "err_empty", "err_other", "done_images", "failed_n", "a270", "jpg", "tab_compress",
                            "already_compact", "done_compress", "max_size", "max_size_png", "never_larger", "kept_n",
                            "over_n", "page_n", "page_strip"})
        QVERIFY2(tovalin::has_key(key), key);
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
    QTest::newRow("missing key, arabic") << u"ar"_s << u"no_such_key"_s << u"no_such_key"_s;
    QTest::newRow("missing key, english") << u"en"_s << u"no_such_key"_s << u"no_such_key"_s;
    QTest::newRow("no values keep braces") << u"en"_s << u"pages_n"_s << u"{n} pages"_s;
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
    set_lang("en");
    QTest::newRow("integer") << u"en"_s << tovalin::tr("pages_n", {{"n", 12}}) << u"12 pages"_s;
    QTest::newRow("two values") << u"en"_s << tovalin::tr("working", {{"a", 3}, {"b", 10}}) << u"Working... 3/10"_s;
    QTest::newRow("extra value ignored") << u"en"_s << tovalin::tr("err_empty", {{"d", u"empty"_s}})
                                         << u"Nothing to create (or all pages would be deleted)."_s;
    QTest::newRow("value holding braces is not filled again")
        << u"en"_s << tovalin::tr("err_password", {{"d", u"{d}.pdf"_s}}) << u"Password required: {d}.pdf"_s;
    set_lang("ar");
    QTest::newRow("arabic") << u"ar"_s << tovalin::tr("dev_version", {{"v", u"1.0.0"_s}}) << u"الإصدار 1.0.0"_s;
    set_lang("fr");
    QTest::newRow("french, named") << u"fr"_s << tovalin::tr("done_images", {{"n", 2}, {"before", u"1 MB"_s}, {"after", u"2 KB"_s}, {"pct", 50}})
                                   << u"Terminé : 2 image(s), 1 MB → 2 KB (économie 50 %)"_s;
}

void TestI18n::placeholders()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

QTEST_GUILESS_MAIN(TestI18n)
#include "tst_i18n.moc"
