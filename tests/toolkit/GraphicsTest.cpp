// The picture, its bitmap and the image control that shows it: the bitmap's memory layout, and
// what reaches the screen.

#include "toolkit/Graphics.h"
#include "PaintCount.h"
#include "PixelMemory.h"
#include "toolkit/Exception.h"
#include "toolkit/Image.h"

#include <QScreen>
#include <QTest>
#include <QWidget>

#include <climits>
#include <cstring>
#include <functional>

namespace {

// A bitmap of the given size whose every pixel tells where it is: blue the column, green the row.
void FillWithPositions(TBitmap &bitmap, int width, int height)
{
    // With a width or height of 0 the loops do not run, so no row is asked for and the bitmap
    // stays empty.
    bitmap.SetWidth(width);
    bitmap.SetHeight(height);
    bitmap.SetPixelFormat(pf24bit);
    for (int y = 0; y < height; ++y) {
        // The pointer is fetched anew for each row, because rows may end in padding and the next
        // one need not start where the last pixel ended.
        std::uint8_t *pixel = bitmap.GetScanline(y);
        for (int x = 0; x < width; ++x, pixel += 3) {
            // Kept to a byte, so the values repeat every 256 pixels: column 256 is 0 again. The
            // constant red of 0x80 keeps all these pixels distinct from black.
            pixel[0] = static_cast<std::uint8_t>(x);
            pixel[1] = static_cast<std::uint8_t>(y);
            pixel[2] = 0x80;
        }
    }
}

// The colour FillWithPositions gives a pixel. qRgb keeps the low eight bits of each part, so it
// wraps at 256 in the same way.
QRgb PositionColour(int x, int y) { return qRgb(0x80, y, x); }

// What the screen shows of a window, without letting it paint anew.
QImage OnScreen(QWidget *window)
{
    // Reads the screen rather than asking the widget to draw, so something not yet painted shows
    // up as missing. The conversion gives pixels that compare directly with qRgb values.
    return window->screen()
        ->grabWindow(window->winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// What the frame copy does with every frame: size the bitmap to it, then fill each of its rows.
void CopyFrame(TBitmap &bitmap, QSize frame)
{
    // Width and height are set one after the other, so the bitmap passes through a size that mixes
    // old and new. If a step throws, the loop is not reached and no row is written.
    bitmap.SetWidth(frame.width());
    bitmap.SetHeight(frame.height());
    bitmap.SetPixelFormat(pf24bit);
    // Bounds and lengths come from the bitmap and not from the frame, so the writing fits the rows
    // that are really there.
    for (int y = 0; y < bitmap.GetHeight(); ++y)
        std::memset(bitmap.GetScanline(y), 0x5a, BytesPerScanline(bitmap.GetWidth(), pf24bit));
}

using BitmapStep = std::function<void(TBitmap &)>;

} // namespace

// Lets the test table hold a BitmapStep as a column. The macro has to stand at global scope,
// outside the namespace above.
Q_DECLARE_METATYPE(BitmapStep)

class GraphicsTest : public QObject
{
    Q_OBJECT

private slots:
    void thePictureMakesItsBitmapOnceAndKeepsIt()
    {
        TPicture picture;
        // Asking for the current bitmap does not create one; GetBitmap does, at size 0 by 0, and
        // returns the same object from then on.
        QCOMPARE(picture.CurrentBitmap(), nullptr);
        TBitmap *bitmap = picture.GetBitmap();
        QVERIFY(bitmap);
        QCOMPARE(bitmap->GetWidth(), 0);
        QCOMPARE(bitmap->GetHeight(), 0);
        QCOMPARE(picture.GetBitmap(), bitmap);
        QCOMPARE(picture.CurrentBitmap(), bitmap);
    }

    // For example, 5 pixels take 15 bytes and are rounded up to 16; 641 take 1923, rounded to
    // 1924; 4 take 12, which needs no rounding.
    void rowsTakeThreeBytesAPixelRoundedUpToFour_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("rowBytes");
        QTest::newRow("no pixels") << 0 << 0;
        QTest::newRow("1 pixel") << 1 << 4;
        QTest::newRow("3 pixels") << 3 << 12;
        QTest::newRow("4 pixels, no padding") << 4 << 12;
        QTest::newRow("5 pixels") << 5 << 16;
        QTest::newRow("640 pixels") << 640 << 1920;
        QTest::newRow("641 pixels, one byte of padding") << 641 << 1924;
        QTest::newRow("642 pixels, two bytes") << 642 << 1928;
    }

    void rowsTakeThreeBytesAPixelRoundedUpToFour()
    {
        QFETCH(int, width);
        QFETCH(int, rowBytes);
        QCOMPARE(BytesPerScanline(width, pf24bit), rowBytes);
        // Without pixels there are no row addresses to compare, so only the calculation is
        // checked.
        if (width == 0)
            return;
        TBitmap bitmap;
        bitmap.SetWidth(width);
        bitmap.SetHeight(3);
        bitmap.SetPixelFormat(pf24bit);
        // The difference is positive, so a lower row lies later in memory, and its size shows that
        // the bitmap uses the same row length as BytesPerScanline.
        QCOMPARE(static_cast<int>(bitmap.GetScanline(1) - bitmap.GetScanline(0)), rowBytes);
        QCOMPARE(static_cast<int>(bitmap.GetScanline(2) - bitmap.GetScanline(1)), rowBytes);
    }

    void rowZeroIsTheTopRowStoredBlueGreenRed()
    {
        TImage image(nullptr);
        image.SetWidth(2);
        image.SetHeight(2);
        TBitmap *bitmap = image.GetPicture()->GetBitmap();
        bitmap->SetWidth(2);
        bitmap->SetHeight(2);
        bitmap->SetPixelFormat(pf24bit);
        // All twelve bytes are different, so swapped rows, columns or colour parts would each
        // show. Two pixels take 6 bytes of a row of 8, and the copies leave the padding alone.
        const std::uint8_t top[] = {0x10, 0x20, 0x30, 0x11, 0x21, 0x31};
        const std::uint8_t bottom[] = {0x40, 0x50, 0x60, 0x41, 0x51, 0x61};
        std::memcpy(bitmap->GetScanline(0), top, sizeof top);
        std::memcpy(bitmap->GetScanline(1), bottom, sizeof bottom);

        const QImage shown = image.Handle()->grab().toImage();
        // The first pixel's bytes 10, 20, 30 come out with 30 as red and 10 as blue.
        QCOMPARE(shown.pixel(0, 0), qRgb(0x30, 0x20, 0x10));
        QCOMPARE(shown.pixel(1, 0), qRgb(0x31, 0x21, 0x11));
        QCOMPARE(shown.pixel(0, 1), qRgb(0x60, 0x50, 0x40));
        QCOMPARE(shown.pixel(1, 1), qRgb(0x61, 0x51, 0x41));
    }

    void theSameSizeAndFormatKeepThePixelsInPlace()
    {
        TBitmap bitmap;
        FillWithPositions(bitmap, 641, 3);
        // An unchanged address shows that setting the same values again allocates nothing, so a
        // caller may do it for every frame.
        const std::uint8_t *const memory = bitmap.GetScanline(0);
        bitmap.SetWidth(641);
        bitmap.SetHeight(3);
        bitmap.SetPixelFormat(pf24bit);
        QCOMPARE(bitmap.GetScanline(0), memory);
        // Byte 3 * 7 + 1 is the green of column 7, which FillWithPositions set to the row number,
        // 2.
        QCOMPARE(bitmap.GetScanline(2)[3 * 7 + 1], std::uint8_t(2)); // the pixels are kept too
    }

    void aNewSizeGivesRowsOfThatSize()
    {
        TBitmap bitmap;
        FillWithPositions(bitmap, 4, 2);
        bitmap.SetWidth(5);
        bitmap.SetHeight(3);
        QCOMPARE(bitmap.GetWidth(), 5);
        QCOMPARE(bitmap.GetHeight(), 3);
        // Five pixels take 15 bytes, rounded up to 16, and row 2 starts two rows after row 0.
        QCOMPARE(static_cast<int>(bitmap.GetScanline(2) - bitmap.GetScanline(0)), 2 * 16);
        bitmap.SetHeight(0);
        QCOMPARE(bitmap.GetHeight(), 0);
        // With a height of 0 even row 0 is out of range, and asking for it throws instead of
        // giving a pointer.
        QVERIFY_THROWS_EXCEPTION(Exception, bitmap.GetScanline(0));
    }

    // A change that cannot be made leaves the bitmap as it was, pixels and all; the frame copy
    // that comes next either sizes the bitmap anew or fails the same way, and writes nothing
    // outside it either way (the sanitizer build checks every byte).
    void changeThatCannotBeMadeLeavesTheBitmapAsItWas_data()
    {
        QTest::addColumn<QSize>("before");
        QTest::addColumn<BitmapStep>("step");
        QTest::addColumn<bool>("memoryRunsOut");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QSize>("nextFrame");
        const auto width = [](int w) { return BitmapStep([w](TBitmap &b) { b.SetWidth(w); }); };
        const auto height = [](int h) { return BitmapStep([h](TBitmap &b) { b.SetHeight(h); }); };
        // 64 pixels take 192 bytes a row, and 30 such rows make the 5760 bytes in the message.
        QTest::newRow("wider, no memory")
            << QSize(40, 30) << width(64) << true
            << "Not enough memory for a bitmap of 64 x 30 pixels: 5760 bytes could not be allocated"
            << QSize(64, 30);
        QTest::newRow("taller, no memory")
            << QSize(40, 30) << height(31) << true << "bitmap of 40 x 31 pixels" << QSize(40, 31);
        // A smaller bitmap needs new memory too, so it can fail like a larger one.
        QTest::newRow("narrower, no memory")
            << QSize(40, 30) << width(3) << true << "bitmap of 3 x 30 pixels" << QSize(3, 30);
        QTest::newRow("first rows of an empty bitmap, no memory")
            << QSize(40, 0) << height(30) << true << "bitmap of 40 x 30 pixels" << QSize(40, 30);
        QTest::newRow("frame-sized, no memory")
            << QSize(40, 30) << width(4096) << true << "bitmap of 4096 x 30 pixels"
            << QSize(4096, 4096);
        QTest::newRow("pixel format set again, no memory: nothing to allocate")
            << QSize(40, 30) << BitmapStep([](TBitmap &b) { b.SetPixelFormat(pf24bit); }) << true
            << "" << QSize(40, 30);
        // Three bytes for each of INT_MAX pixels do not fit in an int. Memory is available in this
        // row, so the refusal comes from the size alone.
        QTest::newRow("row too long for an int")
            << QSize(40, 30) << width(INT_MAX) << false << "row of 2147483647 pixels is too long"
            << QSize(50, 20);
        // A row of 40 pixels takes 120 bytes, and 21474836 of them come to 2576980320 bytes, more
        // than INT_MAX.
        QTest::newRow("more than Qt can address")
            << QSize(40, 30) << height(INT_MAX / 100) << false
            << "bitmap of 40 x 21474836 pixels is too large" << QSize(50, 20);
        // One row is 90000000 bytes, which fits in an int, but 30 of them make 2700000000. The
        // message must speak of the size although memory is out as well, so the size is checked
        // before any memory is asked for.
        QTest::newRow("too large, with no memory either")
            << QSize(40, 30) << width(30'000'000) << true
            << "bitmap of 30000000 x 30 pixels is too large" << QSize(50, 20);
    }

    void changeThatCannotBeMadeLeavesTheBitmapAsItWas()
    {
        QFETCH(QSize, before);
        QFETCH(BitmapStep, step);
        QFETCH(bool, memoryRunsOut);
        QFETCH(QString, message);
        QFETCH(QSize, nextFrame);
        // Declared before the bitmap, so the bitmap takes its pixels from here from the start and
        // is destroyed first. Memory is available until the flag is set below.
        PixelMemoryRunsOut memory;
        TBitmap bitmap;
        FillWithPositions(bitmap, before.width(), before.height());
        // The row's address is kept to show later that the old pixels stayed where they were. An
        // empty bitmap has no row to ask for.
        const std::uint8_t *const rows = before.isEmpty() ? nullptr : bitmap.GetScanline(0);

        PixelMemoryRunsOut::exhausted = memoryRunsOut;
        try {
            step(bitmap);
            // Reached only if the step did not throw, which is right just for the rows that expect
            // no message.
            QVERIFY2(message.isEmpty(), "the change was made");
        } catch (const Exception &exception) {
            QVERIFY2(!message.isEmpty() &&
                         QString::fromStdString(exception.Message()).contains(message),
                     exception.what());
        }
        QCOMPARE(QSize(bitmap.GetWidth(), bitmap.GetHeight()), before);
        // Without pixels the image is 0 by 0, even where the bitmap itself keeps a width, as with
        // 40 by 0.
        QCOMPARE(bitmap.Image().size(), before.isEmpty() ? QSize(0, 0) : before);
        if (!before.isEmpty()) {
            // The same address means the old memory was never given up, not that its contents were
            // copied back.
            QCOMPARE(bitmap.GetScanline(0), rows);
            const QPoint last(before.width() - 1, before.height() - 1);
            QCOMPARE(bitmap.Image().pixel(last), PositionColour(last.x(), last.y()));
        }

        // Still out of memory, the next frame fails the same way and leaves the bitmap alone;
        // with memory back, the bitmap takes the frame's size.
        if (memoryRunsOut && !message.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(Exception, CopyFrame(bitmap, nextFrame));
            QCOMPARE(QSize(bitmap.GetWidth(), bitmap.GetHeight()), before);
            CopyFrame(bitmap, before); // the size it has needs no memory: every row is written
        }
        // Memory is back, so the refused change must have left nothing behind that stops the
        // bitmap from taking a new size.
        PixelMemoryRunsOut::exhausted = false;
        CopyFrame(bitmap, nextFrame);
        QCOMPARE(QSize(bitmap.GetWidth(), bitmap.GetHeight()), nextFrame);
        QCOMPARE(bitmap.Image().size(), nextFrame);
        QCOMPARE(bitmap.Image().pixel(nextFrame.width() - 1, nextFrame.height() - 1),
                 qRgb(0x5a, 0x5a, 0x5a));
    }

    // The area is 30 by 20 throughout. With a bitmap of 17 by 9, the pixel at 16,8 is the last to
    // show it and 17,8 is already background; with 45 by 33, everything past 29,19 is cut off.
    void theImageShowsItsBitmapUnscaledFromTheTopLeftCutOffAtItsEdges_data()
    {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QSize>("bitmap");
        QTest::newRow("bitmap smaller both ways") << QSize(30, 20) << QSize(17, 9);
        QTest::newRow("bitmap larger both ways") << QSize(30, 20) << QSize(45, 33);
        QTest::newRow("bitmap wider, area taller") << QSize(30, 20) << QSize(41, 7);
        QTest::newRow("same size") << QSize(30, 20) << QSize(30, 20);
        QTest::newRow("empty bitmap") << QSize(30, 20) << QSize(0, 0);
    }

    void theImageShowsItsBitmapUnscaledFromTheTopLeftCutOffAtItsEdges()
    {
        QFETCH(QSize, area);
        QFETCH(QSize, bitmap);
        TImage image(nullptr);
        image.SetWidth(area.width());
        image.SetHeight(area.height());
        FillWithPositions(*image.GetPicture()->GetBitmap(), bitmap.width(), bitmap.height());

        // Painted once onto the screen through the window's backing store, once into a grab.
        QWidget *widget = image.Handle();
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget));
        // What the bitmap does not cover must show the window's own background, not black or old
        // contents.
        const QRgb background = widget->palette().color(QPalette::Window).rgb();
        for (const QImage &shown : {OnScreen(widget), widget->grab().toImage()}) {
            QCOMPARE(shown.size(), area);
            for (int y = 0; y < area.height(); ++y)
                for (int x = 0; x < area.width(); ++x) {
                    const bool onBitmap = x < bitmap.width() && y < bitmap.height();
                    const QRgb expected = onBitmap ? PositionColour(x, y) : background;
                    // Compared by hand so that a failure names the pixel and both colours in
                    // hexadecimal.
                    if (shown.pixel(x, y) != expected)
                        QFAIL(qPrintable(QString("pixel %1,%2 is %3, not %4")
                                             .arg(x)
                                             .arg(y)
                                             .arg(shown.pixel(x, y), 0, 16)
                                             .arg(expected, 0, 16)));
                }
        }
    }

    // Painting writes straight into the target where it can, and leaves the rest to Qt: both
    // must give the same picture, at any place in the target.
    void everyKindOfTargetGetsTheSamePicture_data()
    {
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<QPoint>("place");
        QTest::newRow("32-bit, at the corner") << QImage::Format_RGB32 << QPoint(0, 0);
        QTest::newRow("32-bit with alpha, inside")
            << QImage::Format_ARGB32_Premultiplied << QPoint(3, 5);
        QTest::newRow("24-bit, inside") << QImage::Format_RGB888 << QPoint(3, 5);
        // A negative place puts the widget's first 4 columns and 2 rows outside the target, so
        // drawing has to start inside the bitmap: its pixel 4,2 lands on the target's 0,0.
        QTest::newRow("24-bit, hanging over the edge") << QImage::Format_RGB888 << QPoint(-4, -2);
        QTest::newRow("32-bit, hanging over the edge") << QImage::Format_RGB32 << QPoint(-4, -2);
    }

    void everyKindOfTargetGetsTheSamePicture()
    {
        QFETCH(QImage::Format, format);
        QFETCH(QPoint, place);
        TImage image(nullptr);
        // Two columns wider than the bitmap, so the background beside it is compared in each
        // format too.
        image.SetWidth(13);
        image.SetHeight(7);
        FillWithPositions(*image.GetPicture()->GetBitmap(), 11, 7);

        QImage target(20, 15, format);
        target.fill(Qt::black);
        image.Handle()->render(&target, place);

        // Built pixel by pixel without the painting code, so it does not share its mistakes. The
        // black around the widget's area shows up anything drawn outside it.
        QImage expected(20, 15, QImage::Format_RGB32);
        expected.fill(Qt::black);
        const QRgb background = image.Handle()->palette().color(QPalette::Window).rgb();
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x)
                if (expected.rect().contains(place + QPoint(x, y)))
                    expected.setPixel(place + QPoint(x, y),
                                      x < 11 ? PositionColour(x, y) : background);
        // Both images are brought to one format first, as the targets differ in theirs.
        QCOMPARE(target.convertToFormat(QImage::Format_RGB32), expected);
    }

    void refreshPutsTheBitmapOnTheScreenBeforeItReturns()
    {
        TImage image(nullptr);
        image.SetWidth(8);
        image.SetHeight(6);
        TBitmap *bitmap = image.GetPicture()->GetBitmap();
        FillWithPositions(*bitmap, 8, 6);
        QWidget *widget = image.Handle();
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget));
        QCoreApplication::processEvents(); // nothing left to paint later

        // Byte 3 * 7 + 2 is the red of column 7 in row 5. Writing to the row does not itself
        // repaint the widget, which is what Refresh is for.
        bitmap->GetScanline(5)[3 * 7 + 2] = 0xff; // the bottom-right pixel turns red
        // Set up after the pending events are done, so paints left over from showing the window
        // are not counted.
        PaintCount count(widget);
        image.Refresh();
        // No events are processed between Refresh and this check, so the one paint must have
        // happened inside the call.
        QCOMPARE(count.paints, 1);
        // Red is now 0xff while green and blue still hold the row and column, 5 and 7. The pixel
        // beside it must be unchanged.
        QCOMPARE(OnScreen(widget).pixel(7, 5), qRgb(0xff, 5, 7));
        QCOMPARE(OnScreen(widget).pixel(6, 5), PositionColour(6, 5));
    }
};

QTEST_MAIN(GraphicsTest)

#include "GraphicsTest.moc"
