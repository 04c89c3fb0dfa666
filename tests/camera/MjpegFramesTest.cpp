// The camera adapter's own Motion-JPEG decoding, on the simulated camera of tools/fakecam sending
// whole and faulty JPEG frames: which frames the queries hand out, and which they keep back so
// that the last good picture stays. The sensor takes a picture only when the test says, so every
// frame the camera sends is either handed out or refused, none skipped.

#include "Pattern.h"
#include "ProgramCamera.h"
#include "camera/Capture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A safety limit only, generous for a busy machine.
constexpr auto FrameLimit = 10s;
constexpr unsigned Pictures = 8;

} // namespace

class MjpegFramesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir scratch;
    QFile shutterFile;
    quint64 *shutter = nullptr;
    camera::Capture *capture = nullptr;

    QString LogPath() const { return scratch.filePath("camera.log"); }

    // The number of the last frame the camera sent, or -1 before the first.
    long long LastFrameSent() const
    {
        QFile log(LogPath());
        if (!log.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> lines = log.readAll().split('\n');
        for (auto line = lines.crbegin(); line != lines.crend(); ++line)
            if (line->startsWith("frame "))
                return line->mid(6).toLongLong();
        return -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(scratch.isValid());
        shutterFile.setFileName(scratch.filePath("shutter"));
        QVERIFY(shutterFile.open(QIODevice::ReadWrite));
        QVERIFY(shutterFile.resize(sizeof(quint64)));
        shutter = reinterpret_cast<quint64 *>(shutterFile.map(0, sizeof(quint64)));
        QVERIFY(shutter);
    }

    void init()
    {
        for (const char *fault : {"FAKECAM_DAMAGE", "FAKECAM_TRUNCATE", "FAKECAM_GARBAGE",
                                  "FAKECAM_EMPTY", "FAKECAM_OVERSIZE", "FAKECAM_STRAY"})
            qunsetenv(fault);
        qputenv("FAKECAM_FORMAT", "MJPEG");
        qputenv("FAKECAM_SIZE", "320x240");
        qputenv("FAKECAM_LOG", QFile::encodeName(LogPath()));
        QFile::remove(LogPath());
    }

    void cleanup()
    {
        if (capture)
            camera::ReleaseCapture(&capture);
    }

    void damagedFramesKeepTheLastGoodPictureWholeOnesAreShown_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<bool>("faultyShown");
        // Every second frame, the odd-numbered ones.
        QTest::newRow("none") << QByteArray() << true;
        QTest::newRow("a row of blocks cut short (premature end of data segment)")
            << QByteArray("FAKECAM_DAMAGE") << false;
        QTest::newRow("cut half way, no end marker (premature end of file)")
            << QByteArray("FAKECAM_TRUNCATE") << false;
        QTest::newRow("no JPEG at all") << QByteArray("FAKECAM_GARBAGE") << false;
        QTest::newRow("no bytes") << QByteArray("FAKECAM_EMPTY") << false;
        QTest::newRow("header claiming more rows than the stream has")
            << QByteArray("FAKECAM_OVERSIZE") << false;
        QTest::newRow("stray bytes before the end marker (extraneous bytes)")
            << QByteArray("FAKECAM_STRAY") << true;
    }

    void damagedFramesKeepTheLastGoodPictureWholeOnesAreShown()
    {
        QFETCH(QByteArray, fault);
        QFETCH(bool, faultyShown);
        if (!fault.isEmpty())
            qputenv(fault.constData(), "2");
        qputenv("FAKECAM_SHUTTER", QFile::encodeName(shutterFile.fileName()));
        capture = camera::CreateCameraCapture(CameraSelector);
        qunsetenv("FAKECAM_SHUTTER");
        QVERIFY(capture);
        QCOMPARE(camera::QueryFrame(capture), nullptr); // starts the stream

        QList<unsigned> shown, expected;
        for (unsigned picture = 0; picture < Pictures; ++picture) {
            if (faultyShown || picture % 2 == 0)
                expected.append(picture);
            __atomic_add_fetch(shutter, 1, __ATOMIC_RELEASE);
            // The query that takes the frame off the camera hands it out or refuses it.
            const auto deadline = Clock::now() + FrameLimit;
            while (LastFrameSent() < picture && Clock::now() < deadline) {
                if (const camera::Frame *frame = camera::QueryFrame(capture)) {
                    QCOMPARE(frame->width, 320);
                    QCOMPARE(frame->height, 240);
                    QCOMPARE(frame->nChannels, 3);
                    fakecam::Mismatch mismatch;
                    shown.append(fakecam::CheckPattern(
                        reinterpret_cast<const unsigned char *>(frame->imageData), frame->width,
                        frame->height, frame->widthStep, fakecam::kMjpegTolerance, nullptr,
                        &mismatch));
                    QCOMPARE(mismatch.pixels, 0L);
                }
                std::this_thread::sleep_for(1ms);
            }
            QCOMPARE(LastFrameSent(), (long long)picture);
            QCOMPARE(camera::QueryFrame(capture), nullptr);
        }
        // A refused frame is not a lost camera: the frames after it are shown.
        QCOMPARE(shown, expected);
    }
};

QTEST_APPLESS_MAIN(MjpegFramesTest)
#include "MjpegFramesTest.moc"
