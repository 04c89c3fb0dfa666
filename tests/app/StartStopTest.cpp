// The viewer's window as the program creates it from its real layout, with the fake camera
// behind it: the start button opens the camera and sizes the picture area, closing releases it.

#include "LayoutGeometry.h"
#include "ProgramCamera.h"
#include "Unit1.h"
#include "ViewerWindow.h"

#include "toolkit/Application.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

// Drives the viewer's window through clicks on its real button and checks what the window and the
// fake camera record about each start and stop. Qt Test runs init and cleanup around each case and
// each data row, so a row begins with a new window over a reset camera. A test first sets how the
// fake behaves, then presses, then reads Form1 and the camera's counters. Cases that care about
// the moment of release hook onRelease, because the state afterwards no longer shows the order of
// steps.
class StartStopTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ViewerWindow> window;
    FakeCamera &camera = FakeCamera::Instance();

    static void Press() { QTest::mouseClick(Form1->Button1->Handle(), Qt::LeftButton); }

    static QRect Area(const TControl *control)
    {
        return {control->GetLeft(), control->GetTop(), control->GetWidth(), control->GetHeight()};
    }

private slots:
    void init()
    {
        // The previous window must be gone by now, which cleanup sees to: make_unique builds the
        // new one before the assignment destroys the old, whose destructor would then close the
        // new Form1 and set it to null.
        window = std::make_unique<ViewerWindow>();
        Form1->Show();
    }

    void cleanup() { window.reset(); }

    void realLayoutBuildsTheWindowAndBindsEveryName()
    {
        QVERIFY(Form1->Timer);
        QVERIFY(Form1->Image);
        QVERIFY(Form1->Button1);
        QCOMPARE(Form1->Capture, nullptr);
        QCOMPARE(Form1->Frame, nullptr);

        QCOMPARE(Form1->Handle()->windowTitle(), "Form1");
        QCOMPARE(Form1->Handle()->frameGeometry().size(), layout::WindowSize);
        QCOMPARE(Form1->Handle()->font().pixelSize(), 11);
        QCOMPARE(Area(Form1->Image), layout::PictureArea);
        QCOMPARE(Area(Form1->Button1), layout::ButtonArea);
        QCOMPARE(Form1->Button1->GetCaption(), std::string("開啟攝影機"));
        QCOMPARE(Form1->Timer->GetInterval(), 10);
        QCOMPARE(Form1->Timer->GetEnabled(), false);
        QCOMPARE(Form1->GetDoubleBuffered(), false);

        // The click reaches Button1Click, the ticks TimerTimer, the close FormClose.
        Press();
        QVERIFY(Form1->Capture);
        // Ticks arrive only through the event loop, which QTRY_VERIFY keeps running while it
        // waits.
        QTRY_VERIFY(camera.queried > 0);
        Form1->Close();
        QCOMPARE(Form1->Capture, nullptr);
    }

    void failedOpenLeavesTheWindowIdleUntilAPressSucceeds()
    {
        camera.opens = false;
        Press();
        QCOMPARE(camera.openedSelector, CameraSelector);
        QCOMPARE(Form1->Capture, nullptr);
        QCOMPARE(Form1->Timer->GetEnabled(), false);
        QCOMPARE(Area(Form1->Image), layout::PictureArea);
        // False in a new window, so the press turns it on even when the camera does not open.
        QCOMPARE(Form1->GetDoubleBuffered(), true);

        camera.opens = true;
        Press();
        QCOMPARE(camera.openedSelector, CameraSelector);
        QVERIFY(Form1->Capture);
        QCOMPARE(Form1->Timer->GetEnabled(), true);
        QCOMPARE(Area(Form1->Image), QRect(layout::PictureArea.topLeft(), QSize(640, 480)));
    }

    void pictureAreaTakesTheReportedFrameSize_data()
    {
        QTest::addColumn<double>("reportedWidth");
        QTest::addColumn<double>("reportedHeight");
        QTest::addColumn<QSize>("size");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double infinity = std::numeric_limits<double>::infinity();
        QTest::newRow("640 x 480") << 640.0 << 480.0 << QSize(640, 480);
        // Rounding would give 640 x 480 here.
        QTest::newRow("fractions truncated") << 639.9 << 479.99 << QSize(639, 479);
        QTest::newRow("0 x 0") << 0.0 << 0.0 << QSize(0, 0);
        QTest::newRow("below one") << 0.99 << -0.99 << QSize(0, 0);
        // Nonsense a broken driver might report: no crash, and nothing the screen cannot hold.
        QTest::newRow("negative") << -640.0 << -1e12 << QSize(0, 0);
        // Comparisons with NaN are false, so a plain test against a lower and an upper limit lets
        // it through; both signs are tried.
        QTest::newRow("not a number") << nan << -nan << QSize(0, 0);
        // Converting a double beyond int's range is undefined in C++, so the limit has to be
        // applied before the conversion.
        QTest::newRow("huge") << 1e12 << infinity << QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }

    void pictureAreaTakesTheReportedFrameSize()
    {
        QFETCH(double, reportedWidth);
        QFETCH(double, reportedHeight);
        QFETCH(QSize, size);
        camera.reportedWidth = reportedWidth;
        camera.reportedHeight = reportedHeight;
        Press();
        QVERIFY(Form1->Capture);
        QCOMPARE(Area(Form1->Image), QRect(layout::PictureArea.topLeft(), size));
        QCOMPARE(Form1->Timer->GetEnabled(), true);
    }

    void largePictureAreaReachesPastTheWindowBehindTheButton()
    {
        Press(); // 640 x 480 from the area's corner reaches past the client area, over the button's
                 // row
        const auto *scroll = Form1->Handle()->findChild<QScrollArea *>();
        QVERIFY(scroll);
        // The scroll bars may appear only once pending layout events have run, hence the wait.
        QTRY_VERIFY(scroll->horizontalScrollBar()->isVisible());
        QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
        QCOMPARE(Form1->Handle()->frameGeometry().size(), layout::WindowSize);
        const QRect button = Area(Form1->Button1);
        QCOMPARE(button, layout::ButtonArea);
        // childAt gives the topmost visible child at that point, so this fails if the enlarged
        // picture covers the button.
        QCOMPARE(Form1->ClientHandle()->childAt(button.center()), Form1->Button1->Handle());
    }

    void closeReleasesAnOpenCameraOnceWithTheTimerAlreadyOff_data()
    {
        // One entry for each press, telling whether the camera opens for it.
        QTest::addColumn<QList<bool>>("pressesThatOpen");
        QTest::addColumn<int>("releases");
        QTest::newRow("never pressed") << QList<bool>{} << 0;
        QTest::newRow("after a failed start") << QList<bool>{false} << 0;
        QTest::newRow("running") << QList<bool>{true} << 1;
        QTest::newRow("running after a second start") << QList<bool>{true, true} << 1;
        // The second press has already released the first capture before its own open fails, so
        // nothing is left for the close.
        QTest::newRow("after a second start that failed") << QList<bool>{true, false} << 0;
    }

    void closeReleasesAnOpenCameraOnceWithTheTimerAlreadyOff()
    {
        QFETCH(QList<bool>, pressesThatOpen);
        QFETCH(int, releases);
        for (const bool opens : pressesThatOpen) {
            camera.opens = opens;
            Press();
        }
        // Taken after the presses, so that a release made by a second press is not put down to the
        // close.
        const int releasedBefore = camera.released;
        bool timerOnAtRelease = false;
        // Holds references to this function's locals; ViewerWindow's destructor drops it before
        // closing the window again.
        camera.onRelease = [&] {
            timerOnAtRelease = timerOnAtRelease || Form1->Timer->GetEnabled();
        };

        Form1->Close();
        QCOMPARE(camera.released - releasedBefore, releases);
        QCOMPARE(timerOnAtRelease, false);
        QCOMPARE(Form1->Capture, nullptr);
        QCOMPARE(Form1->Timer->GetEnabled(), false);
        // Counts the presses too: with {true, true} both come to 2, one release from the second
        // press and one from the close.
        QCOMPARE(camera.opened, camera.released);
        QVERIFY(!Form1->Handle()->isVisible());
    }

    void secondPressReleasesTheOpenCameraFirst_data()
    {
        QTest::addColumn<bool>("secondOpens");
        QTest::newRow("camera opens again") << true;
        QTest::newRow("camera has gone") << false;
    }

    void secondPressReleasesTheOpenCameraFirst()
    {
        QFETCH(bool, secondOpens);
        Press();
        // Kept only to compare addresses; after the second press it may point to a capture that is
        // gone.
        const camera::Capture *first = Form1->Capture;
        QVERIFY(first);
        QList<const camera::Capture *> released;
        bool timerOnAtRelease = false;
        camera.onRelease = [&] {
            // Read during the release, so Form1->Capture must still hold the old capture at that
            // moment.
            released << Form1->Capture;
            timerOnAtRelease = timerOnAtRelease || Form1->Timer->GetEnabled();
        };

        camera.opens = secondOpens;
        Press();
        // Checked before front(), which needs a list that is not empty; a failed QCOMPARE leaves
        // the function.
        QCOMPARE(released.size(), 1);
        QCOMPARE(released.front(), first);
        QCOMPARE(timerOnAtRelease, false);
        // Two opened less one released leaves 1; when the second open fails, one less one leaves
        // 0.
        QCOMPARE(camera.opened - camera.released, secondOpens ? 1 : 0); // no capture lost
        QCOMPARE(Form1->Capture != nullptr, secondOpens);
        QCOMPARE(Form1->Timer->GetEnabled(), secondOpens);
    }
};

QTEST_MAIN(StartStopTest)

#include "StartStopTest.moc"
