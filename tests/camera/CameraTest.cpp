// The camera adapter on the simulated camera of tools/fakecam, preloaded into this test: the real
// OpenCV V4L2 back end reads a /dev/video2 whose frames, faults and log the test controls. The
// simulated camera reads its FAKECAM_* settings at each open, so each case sets its own before it
// opens the camera.

#include "Pattern.h"
#include "ProgramCamera.h"
#include "camera/Capture.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A safety limit only, generous for a busy machine: a frame is due every 10 ms.
constexpr auto FrameLimit = 10s;

// The camera's next frame, asked for as the program's frame timer does, or null if none comes
// within FrameLimit.
camera::Frame *NextFrame(camera::Capture *capture)
{
    const auto deadline = Clock::now() + FrameLimit;
    while (Clock::now() < deadline) {
        if (camera::Frame *frame = camera::QueryFrame(capture))
            return frame;
        std::this_thread::sleep_for(1ms);
    }
    return nullptr;
}

// Where the frame's record differs from the pattern of the frame number it carries, or empty.
QString PatternMismatch(const camera::Frame &frame, int tolerance)
{
    if (frame.depth != 8 || frame.nChannels != 3 || frame.widthStep < frame.width * 3)
        return QString("a record of depth %1, %2 channels, %3 bytes a row for %4 pixels")
            .arg(frame.depth)
            .arg(frame.nChannels)
            .arg(frame.widthStep)
            .arg(frame.width);
    fakecam::Mismatch mismatch;
    const unsigned number =
        fakecam::CheckPattern(reinterpret_cast<const unsigned char *>(frame.imageData), frame.width,
                              frame.height, frame.widthStep, tolerance, nullptr, &mismatch);
    if (mismatch.pixels == 0)
        return {};
    return QString("frame %1, pixel (%2,%3), sample %4: %5, want %6")
        .arg(number)
        .arg(mismatch.x)
        .arg(mismatch.y)
        .arg(mismatch.channel)
        .arg(mismatch.got)
        .arg(mismatch.want);
}

unsigned FrameNumber(const camera::Frame &frame)
{
    return fakecam::FrameNumber(reinterpret_cast<const unsigned char *>(frame.imageData),
                                frame.width);
}

} // namespace

class CameraTest : public QObject
{
    Q_OBJECT

    QTemporaryDir scratch;
    camera::Capture *capture = nullptr;

    QString LogPath() const { return scratch.filePath("camera.log"); }

    QStringList CameraLog() const
    {
        QFile log(LogPath());
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // The number of the last frame the camera handed out, or -1 before the first.
    long long LastFrameHandedOut() const
    {
        const QStringList log = CameraLog();
        for (auto line = log.crbegin(); line != log.crend(); ++line)
            if (line->startsWith("frame "))
                return line->mid(6).toLongLong();
        return -1;
    }

    // Reads frames until the camera reports the unplug; returns the numbers of those that came.
    QList<unsigned> StreamUntilUnplugged()
    {
        QList<unsigned> numbers;
        const auto deadline = Clock::now() + FrameLimit;
        while (!CameraLog().contains("unplug") && Clock::now() < deadline) {
            if (camera::Frame *frame = camera::QueryFrame(capture))
                numbers.append(FrameNumber(*frame));
            std::this_thread::sleep_for(1ms);
        }
        return numbers;
    }

    // Runs camera_query on the simulated camera with these faults, asking for so many frames
    // within so many seconds, and gives the frames' numbers as it printed them; returns why it
    // failed, or nothing. One that does not end in time is killed, so that the case fails
    // with what it printed rather than the whole test running out of time.
    QString QueryInAProcessOfItsOwn(const QByteArray &faults, int frames, int seconds,
                                    QStringList *numbers)
    {
        QProcess query;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("FAKECAM_FAULTS", faults);
        query.setProcessEnvironment(environment);
        query.start(CAMERA_QUERY, {QString::number(frames), QString::number(seconds)});
        const bool ended = query.waitForFinished((seconds + 30) * 1000);
        if (!ended) {
            query.kill();
            query.waitForFinished(5000);
        }
        if (!ended || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
            return QString("camera_query %1 (exit code %2); it printed:\n%3\ncamera log:\n%4")
                .arg(ended ? "failed" : "did not end in time")
                .arg(query.exitCode())
                .arg(QString::fromLocal8Bit(query.readAllStandardError()))
                .arg(CameraLog().join('\n'));
        *numbers =
            QString::fromLatin1(query.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        return {};
    }

private slots:
    void initTestCase()
    {
        // Set as the program loads, before any thread could read the environment while it
        // changes, and not at each open.
        QCOMPARE(qgetenv("OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT"), QByteArray("0"));
    }

    void init()
    {
        QVERIFY(scratch.isValid());
        for (const char *setting :
             {"FAKECAM_SIZE", "FAKECAM_FORMAT", "FAKECAM_ABSENT", "FAKECAM_UNPLUG_AFTER",
              "FAKECAM_REPLUG_FILE", "FAKECAM_REPLUG_SIZE", "FAKECAM_BUSY_FILE",
              "FAKECAM_UNREADABLE_FILE", "FAKECAM_STALL", "FAKECAM_FAULTS", "FAKECAM_SHUTTER"})
            qunsetenv(setting);
        qputenv("FAKECAM_FPS", "100");
        qputenv("FAKECAM_LOG", QFile::encodeName(LogPath()));
        QFile::remove(LogPath());
    }

    void cleanup()
    {
        if (capture)
            camera::ReleaseCapture(&capture);
        // An unplugged camera stays away for the whole process until an open finds the replug
        // file: plug it back in for the cases that follow.
        if (CameraLog().contains("unplug")) {
            QFile replugged(scratch.filePath("replugged-after-the-case"));
            QVERIFY(replugged.open(QIODevice::WriteOnly));
            qunsetenv("FAKECAM_UNPLUG_AFTER");
            qputenv("FAKECAM_REPLUG_FILE", QFile::encodeName(replugged.fileName()));
            camera::Capture *again = camera::CreateCameraCapture(CameraSelector);
            QVERIFY(again);
            camera::ReleaseCapture(&again);
        }
    }

    void opensTheCameraAndReportsItsFrameSize_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("BGR24 640x480") << QByteArray("BGR24") << 640 << 480;
        QTest::newRow("BGR24 1280x720") << QByteArray("BGR24") << 1280 << 720;
        QTest::newRow("YUYV 320x240") << QByteArray("YUYV") << 320 << 240;
    }

    void opensTheCameraAndReportsItsFrameSize()
    {
        QFETCH(QByteArray, format);
        QFETCH(int, width);
        QFETCH(int, height);
        qputenv("FAKECAM_FORMAT", format);
        qputenv("FAKECAM_SIZE", QByteArray::number(width) + 'x' + QByteArray::number(height));

        capture = camera::CreateCameraCapture(CameraSelector);
        QVERIFY(capture);
        QCOMPARE(CameraLog().count("open"), 1);
        QCOMPARE(camera::GetCaptureProperty(capture, FrameWidthProperty), double(width));
        QCOMPARE(camera::GetCaptureProperty(capture, FrameHeightProperty), double(height));
    }

    void missingCameraGivesNoCapture_data()
    {
        QTest::addColumn<QByteArray>("absent");
        QTest::addColumn<int>("selector");
        QTest::newRow("device 2 absent") << QByteArray("1") << CameraSelector;
        QTest::newRow("device 0 asked for, only device 2 there") << QByteArray("0") << 700;
    }

    void missingCameraGivesNoCapture()
    {
        QFETCH(QByteArray, absent);
        QFETCH(int, selector);
        qputenv("FAKECAM_ABSENT", absent);

        capture = camera::CreateCameraCapture(selector);
        QCOMPARE(capture, nullptr);
        QCOMPARE(CameraLog(), QStringList());
    }

    void framesArriveAsRecordsOfThePattern_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("tolerance");
        QTest::newRow("BGR24 640x480, as sent") << QByteArray("BGR24") << 640 << 480 << 0;
        QTest::newRow("BGR24 1280x720, as sent") << QByteArray("BGR24") << 1280 << 720 << 0;
        QTest::newRow("YUYV 640x480, converted")
            << QByteArray("YUYV") << 640 << 480 << fakecam::kYuyvTolerance;
        QTest::newRow("MJPEG 640x480, decoded")
            << QByteArray("MJPEG") << 640 << 480 << fakecam::kMjpegTolerance;
    }

    void framesArriveAsRecordsOfThePattern()
    {
        QFETCH(QByteArray, format);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, tolerance);
        qputenv("FAKECAM_FORMAT", format);
        qputenv("FAKECAM_SIZE", QByteArray::number(width) + 'x' + QByteArray::number(height));
        capture = camera::CreateCameraCapture(CameraSelector);
        QVERIFY(capture);

        unsigned previous = 0;
        for (int taken = 0; taken < 3; ++taken) {
            camera::Frame *frame = NextFrame(capture);
            QVERIFY2(frame, "no frame came");
            QCOMPARE(frame->width, width);
            QCOMPARE(frame->height, height);
            QCOMPARE(PatternMismatch(*frame, tolerance), QString());
            // The camera numbers the frames it sends: each query gets the newest, none comes
            // twice. (Checking a frame takes longer than a frame time, so some are skipped.)
            QCOMPARE(FrameNumber(*frame), unsigned(LastFrameHandedOut()));
            if (taken > 0)
                QCOMPARE_GT(FrameNumber(*frame), previous);
            previous = FrameNumber(*frame);
        }
    }

    void queryOnAStalledCameraComesBackAtOnce()
    {
        qputenv("FAKECAM_STALL", "1");
        capture = camera::CreateCameraCapture(CameraSelector);
        QVERIFY(capture);

        for (int query = 0; query < 50; ++query)
            QCOMPARE(camera::QueryFrame(capture), nullptr);
        QVERIFY2(CameraLog().contains("streamon"), "the queries never started the stream");
        QCOMPARE(CameraLog().count("wait"), 0);
    }

    void readerThatFellBehindGetsTheNewestFrameThenTheNextNewOne()
    {
        // The sensor takes a picture only when the test says, so no frame comes between two
        // queries unless it is asked for.
        QFile shutterFile(scratch.filePath("shutter"));
        QVERIFY(shutterFile.open(QIODevice::ReadWrite));
        QVERIFY(shutterFile.resize(sizeof(quint64)));
        auto *shutter = reinterpret_cast<quint64 *>(shutterFile.map(0, sizeof(quint64)));
        QVERIFY(shutter);
        const auto takePictures = [shutter](quint64 count) {
            __atomic_add_fetch(shutter, count, __ATOMIC_RELEASE);
        };
        qputenv("FAKECAM_SHUTTER", QFile::encodeName(shutterFile.fileName()));
        capture = camera::CreateCameraCapture(CameraSelector);
        qunsetenv("FAKECAM_SHUTTER");
        QVERIFY(capture);
        QCOMPARE(camera::QueryFrame(capture), nullptr); // starts the stream
        QVERIFY2(CameraLog().contains("streamon"), "the query did not start the stream");
        takePictures(1);
        camera::Frame *frame = NextFrame(capture);
        QVERIFY2(frame, "no frame came");
        const unsigned before = FrameNumber(*frame);

        // Ten pictures unread: the camera fills every buffer it has, and drops the rest.
        takePictures(10);
        frame = camera::QueryFrame(capture);
        QVERIFY2(frame, "no frame after ten pictures");
        const unsigned newest = FrameNumber(*frame);
        QVERIFY2(newest > before + 1, "the frames that waited were not skipped");
        QCOMPARE(newest, unsigned(LastFrameHandedOut()));
        QCOMPARE(PatternMismatch(*frame, 0), QString());
        // Nothing is left waiting, and a query that finds nothing comes back with nothing.
        QCOMPARE(camera::QueryFrame(capture), nullptr);

        takePictures(1);
        frame = NextFrame(capture);
        QVERIFY2(frame, "no frame came after the skip");
        QCOMPARE(FrameNumber(*frame), newest + 1);
        QCOMPARE(PatternMismatch(*frame, 0), QString());
        QCOMPARE(CameraLog().count("wait"), 0);
    }

    void unpluggedCameraGivesNoMoreFrames()
    {
        qputenv("FAKECAM_UNPLUG_AFTER", "5");
        capture = camera::CreateCameraCapture(CameraSelector);
        QVERIFY(capture);

        const QList<unsigned> numbers = StreamUntilUnplugged();
        QVERIFY2(CameraLog().contains("unplug"), "the camera was not unplugged");
        // The last frame sent before the unplug came: a frame taken off the queue as the device
        // goes is still shown.
        QVERIFY(!numbers.isEmpty());
        QCOMPARE(numbers.last(), 4u);
        // Once the device has said it is gone, it is let go at once, before any release: a
        // replugged camera gets its node number back only once nothing holds the old one. Then
        // it is asked nothing more.
        try {
            QCOMPARE(camera::QueryFrame(capture), nullptr);
            QCOMPARE(CameraLog().count("close"), 1);
            const int asked = CameraLog().count("asked after unplug");
            for (int query = 0; query < 100; ++query)
                QCOMPARE(camera::QueryFrame(capture), nullptr);
            QCOMPARE(CameraLog().count("asked after unplug"), asked);
        } catch (...) {
            QFAIL("a query threw after the unplug");
        }
    }

    void streamStartsOrGoesOnAfterATransientFault_data()
    {
        QTest::addColumn<QByteArray>("faults");
        QTest::newRow("EINTR queueing the first buffer") << QByteArray("QBUF:EINTR:1");
        // Two buffers are queued already: queueing them again fails.
        QTest::newRow("EINTR queueing the third buffer") << QByteArray("QBUF:EINTR:1:2");
        QTest::newRow("EAGAIN queueing a buffer") << QByteArray("QBUF:EAGAIN:1:1");
        // Every buffer is queued, and the stream is not on.
        QTest::newRow("EINTR at stream on") << QByteArray("STREAMON:EINTR:1");
        QTest::newRow("EINTR at stream on, three times over") << QByteArray("STREAMON:EINTR:3");
        QTest::newRow("EIO taking a frame off, once") << QByteArray("DQBUF:EIO:1:5");
        QTest::newRow("EINTR taking a frame off") << QByteArray("DQBUF:EINTR:1:5");
        // OpenCV asks once as it opens; the second asker is the adapter, looking for the
        // camera's descriptor. Without it, a stream that then fails to start is never started.
        QTest::newRow("EAGAIN asking what the camera is, then EINTR at stream on")
            << QByteArray("QUERYCAP:EAGAIN:2:1,STREAMON:EINTR:1");
    }

    void streamStartsOrGoesOnAfterATransientFault()
    {
        QFETCH(QByteArray, faults);
        QStringList frames;
        const QString failure = QueryInAProcessOfItsOwn(faults, 10, 5, &frames);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        QCOMPARE(frames.size(), 10);
        for (qsizetype i = 0; i < frames.size(); ++i) {
            QVERIFY2(!frames[i].startsWith("bad"), qPrintable(frames[i]));
            if (i > 0)
                QCOMPARE_GT(frames[i].toInt(), frames[i - 1].toInt());
        }
        const QStringList log = CameraLog();
        QVERIFY2(!log.filter(QRegularExpression("^fault ")).isEmpty(), "no fault was shown");
        QCOMPARE(log.count("open"), 1);
        QCOMPARE(log.count("close"), 1);
    }

    void cameraThatCannotStreamIsTriedAgainSeldom_data()
    {
        QTest::addColumn<QByteArray>("faults");
        QTest::addColumn<int>("framesEachStart");
        QTest::newRow("no USB bandwidth left at stream on")
            << QByteArray("STREAMON:ENOSPC:forever") << 0;
        // The frame that each start gives must not make the next start come sooner.
        QTest::newRow("queue broken after the first frame of every stream")
            << QByteArray("DQBUF:EIO:forever:1:stream") << 1;
    }

    void cameraThatCannotStreamIsTriedAgainSeldom()
    {
        QFETCH(QByteArray, faults);
        QFETCH(int, framesEachStart);
        // Two seconds of queries, 200 at the frame timer's pace.
        QStringList frames;
        const QString failure = QueryInAProcessOfItsOwn(faults, 1000, 2, &frames);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const QStringList log = CameraLog();
        const qsizetype starts = log.count("streamon") + log.count("fault STREAMON ENOSPC");
        QCOMPARE_LE(frames.size(), framesEachStart * starts);
        // Tried again, and again, but each time after a longer wait, up to a second.
        QCOMPARE_GE(starts, 3);
        QCOMPARE_LE(starts, 8);
        QCOMPARE(log.count("open"), 1);
    }

    void releaseClosesTheCameraAndNullsTheHandle_data()
    {
        QTest::addColumn<int>("unplugAfter");
        QTest::addColumn<bool>("streaming");
        QTest::newRow("opened, never asked for a frame") << -1 << false;
        QTest::newRow("streaming") << -1 << true;
        QTest::newRow("unplugged") << 2 << true;
    }

    void releaseClosesTheCameraAndNullsTheHandle()
    {
        QFETCH(int, unplugAfter);
        QFETCH(bool, streaming);
        qputenv("FAKECAM_UNPLUG_AFTER", QByteArray::number(unplugAfter));
        capture = camera::CreateCameraCapture(CameraSelector);
        QVERIFY(capture);
        if (unplugAfter >= 0)
            QVERIFY(!StreamUntilUnplugged().isEmpty());
        else if (streaming)
            QVERIFY(NextFrame(capture));

        camera::ReleaseCapture(&capture);
        QCOMPARE(capture, nullptr);
        const QStringList log = CameraLog();
        QCOMPARE(log.count("open"), 1);
        QCOMPARE(log.count("close"), 1);
        QCOMPARE(log.last(), QString("close"));
    }

    void replugLetsANewCaptureStream()
    {
        const QString replugged = scratch.filePath("replugged");
        qputenv("FAKECAM_UNPLUG_AFTER", "3");
        qputenv("FAKECAM_REPLUG_FILE", QFile::encodeName(replugged));
        capture = camera::CreateCameraCapture(CameraSelector);
        QVERIFY(capture);
        QVERIFY(!StreamUntilUnplugged().isEmpty());
        camera::ReleaseCapture(&capture);

        capture = camera::CreateCameraCapture(CameraSelector);
        QVERIFY2(!capture, "an unplugged camera opened");
        QVERIFY(QFile(replugged).open(QIODevice::WriteOnly));
        // Plugged back in for good: were it pulled again once three more frames are taken, the
        // replug file still there would bring it back at once, under the next number while this
        // case still holds the old one, and the case after would find no camera 2.
        qunsetenv("FAKECAM_UNPLUG_AFTER");
        capture = camera::CreateCameraCapture(CameraSelector);
        QVERIFY2(capture, "the replugged camera did not open");
        camera::Frame *frame = NextFrame(capture);
        QVERIFY2(frame, "the replugged camera sent no frame");
        QCOMPARE(PatternMismatch(*frame, 0), QString());
    }

    void cameraThatComesBackIsOpenedAgainByTheQueries_data()
    {
        QTest::addColumn<QByteArray>("replugSize");
        // The setting naming a file that makes opens fail while it exists, and the error.
        QTest::addColumn<QByteArray>("refusingSetting");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("the same camera") << QByteArray() << QByteArray() << QString();
        QTest::newRow("back with another frame size")
            << QByteArray("320x240") << QByteArray() << QString();
        QTest::newRow("back held by another program, then free")
            << QByteArray() << QByteArray("FAKECAM_BUSY_FILE") << QString("fault OPEN EBUSY");
        QTest::newRow("back before udev gave it its mode, then readable")
            << QByteArray() << QByteArray("FAKECAM_UNREADABLE_FILE")
            << QString("fault OPEN EACCES");
    }

    void cameraThatComesBackIsOpenedAgainByTheQueries()
    {
        QFETCH(QByteArray, replugSize);
        QFETCH(QByteArray, refusingSetting);
        QFETCH(QString, refusal);
        // Files of their own: another case's replug file, left in place, would plug the camera
        // back in as it goes, while still held.
        const QString replugged = scratch.filePath("came-back");
        const QString refusing = scratch.filePath("refusing");
        QFile::remove(replugged);
        qputenv("FAKECAM_UNPLUG_AFTER", "3");
        qputenv("FAKECAM_REPLUG_FILE", QFile::encodeName(replugged));
        if (!replugSize.isEmpty())
            qputenv("FAKECAM_REPLUG_SIZE", replugSize);
        if (!refusingSetting.isEmpty())
            qputenv(refusingSetting.constData(), QFile::encodeName(refusing));
        capture = camera::CreateCameraCapture(CameraSelector);
        QVERIFY(capture);
        QVERIFY(!StreamUntilUnplugged().isEmpty());
        // Plugged back in only once the gone camera was let go, as a hand would: held, it would
        // come back as /dev/video3.
        QCOMPARE(camera::QueryFrame(capture), nullptr);
        QVERIFY2(CameraLog().contains("let go video2"), "the gone camera was not let go");
        qunsetenv("FAKECAM_UNPLUG_AFTER");

        if (!refusal.isEmpty()) {
            QVERIFY(QFile(refusing).open(QIODevice::WriteOnly));
            QVERIFY(QFile(replugged).open(QIODevice::WriteOnly));
            // Two seconds of queries at the frame timer's pace while opening is refused: tried
            // again and again, never a frame, and each time after a longer wait, not at every
            // query.
            const auto refusedUntil = Clock::now() + 2s;
            while (Clock::now() < refusedUntil) {
                QCOMPARE(camera::QueryFrame(capture), nullptr);
                std::this_thread::sleep_for(10ms);
            }
            const qsizetype tries = CameraLog().count(refusal);
            QCOMPARE_GE(tries, 2);
            QCOMPARE_LE(tries, 10);
            QVERIFY(QFile::remove(refusing));
        } else {
            QVERIFY(QFile(replugged).open(QIODevice::WriteOnly));
        }

        camera::Frame *frame = NextFrame(capture);
        QVERIFY2(frame, "the camera that came back sent no frame");
        const QSize size = replugSize.isEmpty() ? QSize(640, 480) : QSize(320, 240);
        QCOMPARE(QSize(frame->width, frame->height), size);
        QCOMPARE(PatternMismatch(*frame, 0), QString());
        QCOMPARE(camera::GetCaptureProperty(capture, FrameWidthProperty), double(size.width()));
        QCOMPARE(camera::GetCaptureProperty(capture, FrameHeightProperty), double(size.height()));
        const QStringList log = CameraLog();
        QVERIFY2(log.contains("replug video2"), "the camera did not come back as /dev/video2");
        QCOMPARE(log.count("open"), 2);
        QCOMPARE(log.count("close"), 1);
    }
};

QTEST_APPLESS_MAIN(CameraTest)
#include "CameraTest.moc"
