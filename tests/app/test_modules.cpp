// The modules loaded on first use: the real ones load once, from any thread,
// and do their work; a module that is missing, broken, without an entry or
// built for another interface is refused with the file and the cause.
#include "errorof.h"

#include "base/module.h"
#include "editor/adjust.h"
#include "editor/adjustmodule.h"
#include "pictures/magickmodule.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

namespace {
QString LoadError(const char *name)
{
    return ErrorOf([name] { LoadModule<TAdjustModule>(name); });
}
} // namespace

class TestModules : public QObject {
    Q_OBJECT
private slots:
    void realModulesLoadOnceFromAnyThread()
    {
        std::vector<const void *> seen(8, nullptr);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, i] { seen[i] = &LoadModule<TMagickModule>("magick"); });
        for (auto &t : threads)
            t.join();
        for (const void *table : seen)
            QCOMPARE(table, seen.front());
        QCOMPARE(LoadModule<TMagickModule>("magick").Version, TMagickModule::kVersion);

        // Through the front: the work is the module's.
        QImage grey(4, 2, QImage::Format_RGB888);
        grey.fill(QColor(100, 100, 100));
        const QImage lifted = AdjustRgb(grey, 10, -20, 155);
        QCOMPARE(lifted.pixelColor(3, 1), QColor(110, 80, 255));
        QCOMPARE(&LoadModule<TAdjustModule>("adjust"), &LoadModule<TAdjustModule>("adjust"));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cause");
        QTest::newRow("missing") << "fixture-absent" << "not found";
        QTest::newRow("not a shared object") << "fixture-garbage" << "telvoria-fixture-garbage.so: ";
        QTest::newRow("no entry") << "fixture-noentry" << "it holds no module entry";
        QTest::newRow("another interface") << "fixture-oldversion"
                                           << "it was built for interface 0, this program needs 1";
    }
    void refusals()
    {
        QFETCH(QString, name);
        QFETCH(QString, cause);
        // The fixtures' folder, with a file that only looks like a module.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char *fixture : {"noentry", "oldversion"})
            QVERIFY(QFile::copy(QStringLiteral(FIXTURE_MODULES "/telvoria-fixture-%1.so").arg(fixture),
                                dir.filePath(QStringLiteral("telvoria-fixture-%1.so").arg(fixture))));
        QFile garbage(dir.filePath("telvoria-fixture-garbage.so"));
        QVERIFY(garbage.open(QIODevice::WriteOnly) && garbage.write(QByteArray(100, 'x')) == 100);
        garbage.close();
        SetModuleFolder(dir.path());

        const QString error = LoadError(name.toLatin1().constData());
        SetModuleFolder(QStringLiteral(BUILD_MODULES));
        QVERIFY2(error.startsWith(QStringLiteral("Cannot load telvoria-%1.so").arg(name)), qPrintable(error));
        QVERIFY2(error.contains(cause), qPrintable(error));
        // Not remembered as loaded: asked again, it is refused again.
        SetModuleFolder(dir.path());
        QCOMPARE(LoadError(name.toLatin1().constData()), error);
        SetModuleFolder(QStringLiteral(BUILD_MODULES));
    }

    void nothingLoadedWithoutAFolder()
    {
        // Neither beside the program nor in a registered folder.
        SetModuleFolder(QString());
        const QString error = LoadError("capture");
        SetModuleFolder(QStringLiteral(BUILD_MODULES));
        QVERIFY2(error.contains("telvoria-capture.so") && error.contains("not found"), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestModules)
#include "test_modules.moc"
