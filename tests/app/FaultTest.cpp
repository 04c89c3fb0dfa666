// Faults from outside the camera as the viewer's window meets them: memory that runs out on the
// frame path, and the signals that end the program.

#include "ErrorBoxes.h"
#include "PixelMemory.h"
#include "TestFrame.h"
#include "Unit1.h"
#include "ViewerWindow.h"

#include "toolkit/Application.h"
#include "toolkit/TerminationRequests.h"

#include <QTest>

#include <csignal>
#include <memory>

namespace {

// A camera that sends the same 8 x 6 picture on every tick.
struct SteadyPicture {
    TestFrame picture{8, 6, 3};

    explicit SteadyPicture(FakeCamera &camera)
    {
        camera.reportedWidth = 8;
        camera.reportedHeight = 6;
        camera.steadyFrame = picture.Record();
    }
};

bool Ignored(int signal)
{
    struct sigaction action = {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler == SIG_IGN;
}

// Ignores a signal, as nohup does, and gives it back its earlier disposition when it goes.
class IgnoredWhileAlive
{
public:
    explicit IgnoredWhileAlive(int signal) : signal(signal)
    {
        if (signal)
            earlier = std::signal(signal, SIG_IGN);
    }
    ~IgnoredWhileAlive()
    {
        if (signal)
            std::signal(signal, earlier);
    }
    IgnoredWhileAlive(const IgnoredWhileAlive &) = delete;
    IgnoredWhileAlive &operator=(const IgnoredWhileAlive &) = delete;

private:
    int signal;
    void (*earlier)(int) = SIG_DFL;
};

} // namespace

class FaultTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ViewerWindow> window;
    FakeCamera &camera = FakeCamera::Instance();

    static void Press() { QTest::mouseClick(Form1->Button1->Handle(), Qt::LeftButton); }
    static QSize BitmapSize()
    {
        const TBitmap *bitmap = Form1->Image->GetPicture()->CurrentBitmap();
        return bitmap ? QSize(bitmap->GetWidth(), bitmap->GetHeight()) : QSize();
    }

private slots:
    void init()
    {
        // The main window of an earlier test, closing, asked Qt's message loop to end; until a
        // loop has run since, every error box would return at once, unseen.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        window = std::make_unique<ViewerWindow>();
        Form1->Show();
    }

    void cleanup() { window.reset(); }

    void pictureWithNoMemoryForItShowsOneBoxAndLeavesTheWindowFreeToClose()
    {
        SteadyPicture picture(camera);
        ErrorBoxes boxes;
        {
            const PixelMemoryRunsOut noMemory(true);
            Press();
            QTRY_COMPARE(boxes.messages.size(), 1);
            QCOMPARE(boxes.messages[0], "Not enough memory for a bitmap of 8 x 6 pixels: 144 "
                                        "bytes could not be allocated");
            QCOMPARE(Form1->Timer->GetEnabled(), false);
            const int queried = camera.queried;
            QTest::qWait(100); // ten ticks' time
            QCOMPARE(camera.queried, queried);
            QCOMPARE(BitmapSize(), QSize(8, 0)); // a width alone, with no rows, takes no memory
        }
        // With memory back, the next press shows the camera again.
        Press();
        QTRY_COMPARE(BitmapSize(), QSize(8, 6));
        QCOMPARE(boxes.messages.size(), 1);
        Form1->Close();
        QVERIFY(!Form1->Handle()->isVisible());
        QCOMPARE(Form1->Capture, nullptr);
        QCOMPARE(camera.released, 2);
    }

    void endingSignalClosesTheWindowAsItsCloseButtonDoes_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("boxUp");
        QTest::addColumn<bool>("ignoredAtStart");
        QTest::newRow("SIGTERM") << SIGTERM << false << false;
        QTest::newRow("SIGINT") << SIGINT << false << false;
        QTest::newRow("SIGHUP") << SIGHUP << false << false;
        QTest::newRow("SIGTERM while an error box is up") << SIGTERM << true << false;
        QTest::newRow("SIGHUP ignored at start, as under nohup") << SIGHUP << false << true;
    }

    void endingSignalClosesTheWindowAsItsCloseButtonDoes()
    {
        QFETCH(int, signal);
        QFETCH(bool, boxUp);
        QFETCH(bool, ignoredAtStart);
        if (!ignoredAtStart && Ignored(signal))
            QSKIP("the test runs with the signal ignored, which the program leaves so");
        const IgnoredWhileAlive ignored(ignoredAtStart ? signal : 0);
        const toolkit::CloseOnTerminationRequest closeOnRequest;
        SteadyPicture picture(camera);
        std::unique_ptr<PixelMemoryRunsOut> noMemory;
        if (boxUp)
            noMemory = std::make_unique<PixelMemoryRunsOut>(true);
        bool timerOnAtRelease = false;
        camera.onRelease = [&] { timerOnAtRelease = Form1->Timer->GetEnabled(); };
        ErrorBoxes boxes;
        bool boxGoneBySignal = false;
        boxes.whileShown = [&] {
            std::raise(signal);
            boxGoneBySignal = QTest::qWaitFor([] { return !QApplication::activeModalWidget(); });
        };

        Press();
        QVERIFY(Form1->Capture);
        if (!boxUp) {
            QTRY_VERIFY(camera.queried > 0);
            std::raise(signal);
        }
        if (ignoredAtStart) {
            QTest::qWait(100);
            QVERIFY(Form1->Handle()->isVisible());
            QCOMPARE(camera.released, 0);
            return;
        }
        QTRY_VERIFY(!Form1->Handle()->isVisible());
        QCOMPARE(Form1->Capture, nullptr);
        QCOMPARE(camera.released, 1);
        QCOMPARE(timerOnAtRelease, false);
        QCOMPARE(boxes.messages.size(), boxUp ? 1 : 0);
        QCOMPARE(boxGoneBySignal, boxUp);
    }
};

QTEST_MAIN(FaultTest)

#include "FaultTest.moc"
