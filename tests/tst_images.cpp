#include "core/images.h"

#include <QTest>

class TestImages : public QObject
{
    Q_OBJECT

private slots:
};

QTEST_GUILESS_MAIN(TestImages)
#include "tst_images.moc"
