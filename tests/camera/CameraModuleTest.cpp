// Loading the camera module from its file: the real module hands out its operations; a file that
// cannot serve as one is reported in words that name it and say why, and never crashes the
// program.

#include "ModuleLoading.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class CameraModuleTest : public QObject
{
    Q_OBJECT

    QTemporaryDir scratch;

    // A copy of the file, or its first `bytes` bytes, in the scratch folder.
    QString Copy(const QString &from, const QString &name, qint64 bytes = -1)
    {
        QFile source(from);
        if (!source.open(QIODevice::ReadOnly))
            return {};
        QFile copy(scratch.filePath(name));
        if (!copy.open(QIODevice::WriteOnly))
            return {};
        copy.write(bytes < 0 ? source.readAll() : source.read(bytes));
        return copy.fileName();
    }

private slots:
    void theCameraModuleHandsOutItsFourOperations()
    {
        const camera::LoadedModule module = camera::LoadModule(CAMERA_MODULE);
        QCOMPARE(QString::fromStdString(module.error), QString());
        QVERIFY(module.handle);
        QVERIFY(module.operations);
        QVERIFY(module.operations->createCameraCapture);
        QVERIFY(module.operations->getCaptureProperty);
        QVERIFY(module.operations->queryFrame);
        QVERIFY(module.operations->releaseCapture);
    }

    void aFileThatIsNoCameraModuleIsReportedByNameAndReason_data()
    {
        QVERIFY(scratch.isValid());
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not there") << scratch.filePath("camera.so") << "No such file or directory";
        QTest::newRow("empty") << Copy(CAMERA_MODULE, "empty.so", 0) << "file too short";
        // Cut inside its headers, and inside its code: the loader would map the missing pages
        // and crash on them.
        QTest::newRow("cut short in its headers") << Copy(CAMERA_MODULE, "headers.so", 2000)
                                                  << "the file is cut short: it has 2000 bytes of";
        QTest::newRow("cut short in its code") << Copy(CAMERA_MODULE, "code.so", 12000)
                                               << "the file is cut short: it has 12000 bytes of";
        QTest::newRow("needing a library that is not there")
            << Copy(MODULE_NEEDING_A_LIBRARY, "needing.so")
            << "libmodule_dependency.so: cannot open shared object file";
        QTest::newRow("a library, but no camera module")
            << QString(MODULE_DEPENDENCY) << "undefined symbol: CameraModuleOperations";
    }

    void aFileThatIsNoCameraModuleIsReportedByNameAndReason()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        const camera::LoadedModule module = camera::LoadModule(path.toStdString());
        QVERIFY(!module.handle);
        QVERIFY(!module.operations);
        const QString error = QString::fromStdString(module.error);
        QVERIFY2(error.startsWith("The camera module " + path + " could not be loaded: "),
                 qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }
};

QTEST_MAIN(CameraModuleTest)
#include "CameraModuleTest.moc"
