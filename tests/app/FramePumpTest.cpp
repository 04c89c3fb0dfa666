// The frame timer's tick, driven by hand with frames from the fake camera: what reaches the
// picture area's bitmap, and what reaches the screen.

#include "PaintCount.h"
#include "TestFrame.h"
#include "Unit1.h"
#include "ViewerWindow.h"

#include "toolkit/Application.h"

#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The first row of the bitmap whose bytes differ from the frame's, or -1: as many bytes as the
// frame's row holds, but never more than the bitmap's row.
int FirstRowThatDiffers(TBitmap *bitmap, const TestFrame &frame)
{
    // The shorter of the two lengths keeps memcmp inside both rows: a frame 641 wide with a
    // widthStep of 2100 is compared over the bitmap's 1924 bytes.
    const int rowBytes =
        std::min(frame.Fields().widthStep, BytesPerScanline(bitmap->GetWidth(), pf24bit));
    // The frame's height bounds the loop, so the bitmap must have at least as many rows. A frame
    // without rows gives -1.
    for (int y = 0; y < frame.Fields().height; ++y)
        if (std::memcmp(bitmap->GetScanline(y), frame.Row(y), rowBytes) != 0)
            return y;
    return -1;
}

// The first pixel of a picture of the picture area that is neither the frame's, where the frame
// reaches, nor the background: "x,y", or empty.
QString FirstWrongPixel(const QImage &shown, const TestFrame &frame, QRgb background)
{
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            // The frame lies unscaled in the top left corner: of a 400 x 200 frame in a 320 x 240
            // area, pixel 319,199 must be the frame's and pixel 319,200 the background.
            const bool onFrame = x < frame.Fields().width && y < frame.Fields().height;
            if (shown.pixel(x, y) != (onFrame ? frame.Colour(x, y) : background))
                return QString("%1,%2").arg(x).arg(y);
        }
    return {};
}

// A frame to send: its size, its samples per pixel, and its widthStep (0 packs the rows).
struct FrameShape {
    int width;
    int height;
    int channels;
    int widthStep;
};
using Shapes = std::vector<FrameShape>;

} // namespace

// Lets a whole list of shapes be one column of a data table: addColumn and QFETCH need a type that
// Qt's meta-type system knows. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Shapes)

class FramePumpTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ViewerWindow> window;
    FakeCamera &camera = FakeCamera::Instance();

    // Opens the camera reporting the given size; the ticks come from the test alone.
    void Start(int reportedWidth = 640, int reportedHeight = 480)
    {
        camera.reportedWidth = reportedWidth;
        camera.reportedHeight = reportedHeight;
        Form1->Button1Click(Form1->Button1);
        QVERIFY(Form1->Capture);
        // With the timer off, queued frames are used up by the test's own ticks, one each, and the
        // query count is exact.
        Form1->Timer->SetEnabled(false);
    }

    // Calls the handler directly, so its effects can be checked on the next line without running
    // the event loop.
    static void Tick() { Form1->TimerTimer(Form1->Timer); }
    // Tests that expect no bitmap at all ask CurrentBitmap instead, which is null then.
    static TBitmap *Bitmap() { return Form1->Image->GetPicture()->GetBitmap(); }
    static QRgb Background() { return Form1->Handle()->palette().color(QPalette::Window).rgb(); }

    // The pixel at x, y of the picture area as the screen shows it now, without a new paint.
    static QRgb OnScreen(int x, int y)
    {
        // grabWindow counts from the window's corner, so the point is first moved by the area's
        // place in the window. Reading the screen matters: QWidget::grab() would paint the widget
        // afresh and hide a tick that had not painted.
        const QPoint place = Form1->Image->Handle()->mapTo(Form1->Handle(), QPoint(x, y));
        const QImage shown = Form1->Handle()
                                 ->screen()
                                 ->grabWindow(Form1->Handle()->winId(), place.x(), place.y(), 1, 1)
                                 .toImage();
        return shown.pixel(0, 0);
    }

private slots:
    void init()
    {
        // QTest runs this before each test and each data row, so none inherits a window or a
        // bitmap from the one before.
        window = std::make_unique<ViewerWindow>();
        Form1->Show();
        // Before the window is exposed, painting does not reach the screen, and OnScreen would
        // read something else.
        QVERIFY(QTest::qWaitForWindowExposed(Form1->Handle()));
    }

    // QTest runs this after a failed test too, so the window goes even when a check has returned
    // early.
    void cleanup() { window.reset(); }

    void framesAreCopiedRowForRowAndShownUnscaled_data()
    {
        QTest::addColumn<QSize>("reported");
        QTest::addColumn<Shapes>("frames");
        // Gives the frame the same row length as the bitmap, padding included: 641 pixels take
        // 1923 bytes, and one more makes 1924.
        const auto packed = [](int width, int height) {
            return FrameShape{width, height, 3, BytesPerScanline(width, pf24bit)};
        };
        QTest::newRow("640 x 480") << QSize(640, 480) << Shapes{{640, 480, 3, 640 * 3}};
        QTest::newRow("641 wide, a byte of padding a row")
            << QSize(641, 7) << Shapes{{641, 7, 3, 641 * 3 + 1}};
        // 2100 bytes a row where the bitmap has 1924: source and destination must each advance by
        // their own step, or the rows drift apart.
        QTest::newRow("rows longer than the bitmap's")
            << QSize(641, 7) << Shapes{{641, 7, 3, 2100}};
        QTest::newRow("packed rows longer than the bitmap's")
            << QSize(640, 5) << Shapes{{640, 5, 3, 2048}};
        // Cut off in one direction and short in the other: 80 columns are lost at the right, and
        // 40 rows below stay background.
        QTest::newRow("frame wider, area taller") << QSize(320, 240) << Shapes{packed(400, 200)};
        QTest::newRow("frame smaller") << QSize(320, 240) << Shapes{packed(101, 50)};
        QTest::newRow("frame larger") << QSize(320, 240) << Shapes{packed(500, 300)};
        // The area stays 640 x 480 while the bitmap follows each frame. Going from 800 x 600 to 2
        // x 1 shows whether anything of a larger picture is left behind.
        QTest::newRow("size changing mid-stream")
            << QSize(640, 480)
            << Shapes{packed(640, 480), packed(320, 240), packed(641, 3), packed(800, 600),
                      packed(2, 1)};
        QTest::newRow("grey") << QSize(640, 480) << Shapes{{37, 9, 1, 0}};
        // 37 samples and 3 bytes of padding, which must not turn up as pixels.
        QTest::newRow("grey, rows padded") << QSize(640, 480) << Shapes{{37, 9, 1, 40}};
        QTest::newRow("blue, green, red, alpha") << QSize(640, 480) << Shapes{{37, 9, 4, 0}};
        QTest::newRow("blue, green, red, alpha, rows padded")
            << QSize(640, 480) << Shapes{{37, 9, 4, 200}};
    }

    void framesAreCopiedRowForRowAndShownUnscaled()
    {
        QFETCH(QSize, reported);
        QFETCH(Shapes, frames);
        // The camera's queue holds plain pointers to the records, so each frame has its own
        // allocation: it stays in place while the vector grows and lives through the last tick.
        std::vector<std::unique_ptr<TestFrame>> made;
        for (const FrameShape &shape : frames) {
            made.push_back(std::make_unique<TestFrame>(shape.width, shape.height, shape.channels,
                                                       shape.widthStep));
            camera.frames.push_back(made.back()->Record());
        }
        Start(reported.width(), reported.height());
        // The press alone makes no bitmap; the first frame does.
        QCOMPARE(Form1->Image->GetPicture()->CurrentBitmap(), nullptr);

        for (const auto &frame : made) {
            Tick();
            QCOMPARE(Form1->Frame, frame->Record());
            TBitmap *bitmap = Bitmap();
            QCOMPARE(bitmap->GetWidth(), frame->Fields().width);
            QCOMPARE(bitmap->GetHeight(), frame->Fields().height);
            QCOMPARE(bitmap->GetPixelFormat(), pf24bit);
            // Grey and four-channel rows are laid out differently from the bitmap's, so their
            // bytes cannot match; the pixel check below covers them.
            if (frame->Fields().nChannels == 3)
                QCOMPARE(FirstRowThatDiffers(bitmap, *frame), -1);
            // The area keeps the size the camera reported, whatever size the frame has.
            QCOMPARE(Form1->Image->GetWidth(), reported.width());
            QCOMPARE(Form1->Image->GetHeight(), reported.height());
            // Every pixel in its place, none shifted into the next row, none scaled.
            const QImage shown = Form1->Image->Handle()->grab().toImage();
            QCOMPARE(shown.size(), reported);
            QCOMPARE(FirstWrongPixel(shown, *frame, Background()), QString());
        }
    }

    void theTickPutsTheFrameOnTheScreenBeforeItReturns()
    {
        TestFrame first(640, 480, 3);
        TestFrame second(640, 480, 4);
        camera.frames = {first.Record(), second.Record()};
        Start();
        PaintCount count(Form1->Image->Handle());

        for (const TestFrame *frame : {&first, &second}) {
            const int paintsBefore = count.paints;
            Tick();
            // No events are handled between the tick and this check, so the paint must have
            // happened inside the tick, and just once.
            QCOMPARE(count.paints, paintsBefore + 1);
            for (const QPoint at : {QPoint(0, 0), QPoint(317, 211), QPoint(590, 450)})
                QCOMPARE(OnScreen(at.x(), at.y()), frame->Colour(at.x(), at.y()));
        }
    }

    void theTickLeavesTheStartButtonOverThePictureAlone()
    {
        // The camera's picture reaches under the start button, which stays on top of it.
        TestFrame frame(640, 480, 3);
        camera.frames = {frame.Record(), frame.Record()};
        Start();
        // Moved into the picture area's coordinates, which OnScreen and Colour use. This takes the
        // button and the area to be children of the same parent.
        const QRect button =
            Form1->Button1->Handle()->geometry().translated(-Form1->Image->Handle()->pos());
        // Without the overlap, a button left unpainted would prove nothing.
        QVERIFY(QRect(0, 0, 640, 480).contains(button));
        Tick(); // also paints what the new size of the picture area left to paint

        // Made after the first tick, so that paints left over from the resizing are not counted.
        PaintCount buttonPaints(Form1->Button1->Handle());
        Tick();
        QCOMPARE(buttonPaints.paints, 0);
        // Points just outside the button, where the picture must still be painted right up to its
        // edge. QRect's right and bottom are the last pixels inside, hence the added 1.
        for (const QPoint at :
             {button.topLeft() - QPoint(1, 0), button.bottomRight() + QPoint(0, 1),
              button.topRight() + QPoint(1, 0)})
            QCOMPARE(OnScreen(at.x(), at.y()), frame.Colour(at.x(), at.y()));
    }

    void cameraBackAtAnotherSizeGetsThePictureAreaAPressWouldGiveIt()
    {
        TestFrame before(640, 480, 3);
        TestFrame after(320, 240, 3);
        camera.frames = {before.Record(), nullptr, after.Record()};
        Start(640, 480);
        Tick();
        Tick(); // the camera has gone: no frame
        // Back by itself, without a press, at the size it now reports.
        camera.reportedWidth = 320;
        camera.reportedHeight = 240;
        Tick();
        // Still the one open from Start: the new size was taken up without opening the camera
        // again.
        QCOMPARE(camera.opened, 1);
        QCOMPARE(Form1->Image->GetWidth(), 320);
        QCOMPARE(Form1->Image->GetHeight(), 240);
        const QImage shown = Form1->Image->Handle()->grab().toImage();
        QCOMPARE(shown.size(), QSize(320, 240));
        QCOMPARE(FirstWrongPixel(shown, after, Background()), QString());
    }

    void aFrameWithoutRowsLeavesAnEmptyBitmap()
    {
        TestFrame picture(640, 480, 3);
        TestFrame noRows(640, 0, 3);
        camera.frames = {picture.Record(), noRows.Record()};
        Start();
        Tick();
        Tick();
        QCOMPARE(Bitmap()->GetWidth(), 640);
        QCOMPARE(Bitmap()->GetHeight(), 0);
        // The earlier picture must leave the screen too, not just the bitmap.
        QCOMPARE(OnScreen(0, 0), Background());
    }

    void framesItCannotShowLeaveTheBitmapUntouched_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("widthStep");
        QTest::newRow("16-bit samples") << 16 << 3 << 0;
        QTest::newRow("32-bit samples") << 32 << 1 << 0;
        QTest::newRow("two channels") << 8 << 2 << 0;
        // 320 pixels of three bytes need 960 bytes a row. Reading that many at a step of 60 would
        // run into the following rows and, at the last ones, past the end of the data.
        QTest::newRow("rows shorter than their pixels") << 8 << 3 << 60;
    }

    void framesItCannotShowLeaveTheBitmapUntouched()
    {
        QFETCH(int, depth);
        QFETCH(int, channels);
        QFETCH(int, widthStep);
        TestFrame shown(640, 480, 3);
        // Unlike the first frame in size, so that a bitmap resized before the frame is turned down
        // would be noticed.
        TestFrame other(320, 240, channels, widthStep, depth);
        camera.frames = {shown.Record(), other.Record()};
        Start();
        Tick();
        // Kept as an address: equal contents alone would not show that the pixel memory was left
        // in place.
        const std::uint8_t *memory = Bitmap()->GetScanline(0);

        Tick();
        // The frame still becomes the form's current one; it is the bitmap that stays as it was.
        QCOMPARE(Form1->Frame, other.Record());
        QCOMPARE(Bitmap()->GetWidth(), 640);
        QCOMPARE(Bitmap()->GetHeight(), 480);
        QCOMPARE(Bitmap()->GetScanline(0), memory);
        QCOMPARE(FirstRowThatDiffers(Bitmap(), shown), -1);
    }

    void aTickWithoutAFrameTouchesNothing()
    {
        TestFrame picture(640, 480, 3);
        camera.frames = {nullptr, picture.Record(), nullptr};
        Start();
        PaintCount count(Form1->Image->Handle());

        Tick(); // before any frame: no bitmap is made
        QCOMPARE(Form1->Frame, nullptr);
        QCOMPARE(Form1->Image->GetPicture()->CurrentBitmap(), nullptr);
        QCOMPARE(count.paints, 0);

        Tick();
        const std::uint8_t *memory = Bitmap()->GetScanline(0);
        const int paintsWithPicture = count.paints;
        Tick(); // the last picture stays
        // Frame follows the latest query and is null again, while the bitmap keeps the last
        // picture.
        QCOMPARE(Form1->Frame, nullptr);
        QCOMPARE(count.paints, paintsWithPicture);
        QCOMPARE(Bitmap()->GetScanline(0), memory);
        QCOMPARE(FirstRowThatDiffers(Bitmap(), picture), -1);
        QCOMPARE(OnScreen(5, 5), picture.Colour(5, 5));
        // Three ticks, three queries: a tick that gets no frame does not ask a second time.
        QCOMPARE(camera.queried, 3);
    }
};

QTEST_MAIN(FramePumpTest)

#include "FramePumpTest.moc"
