// On a screen with a device pixel ratio of 2, the layout, drawn for 96 pixels per inch, takes
// twice the screen pixels, while the camera picture stays one camera pixel to one screen pixel,
// the picture area sized in those same pixels.

#include "LayoutGeometry.h"
#include "TestFrame.h"
#include "ViewerWindow.h"

#include <QTest>
#include <QWidget>

class ScaledScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(QWidget().devicePixelRatioF(), 2.0); }

    void theLayoutScalesWithTheScreen()
    {
        const ViewerWindow window;
        QCOMPARE(Form1->Image->GetLeft(), 2 * layout::PictureArea.left());
        QCOMPARE(Form1->Image->GetTop(), 2 * layout::PictureArea.top());
        QCOMPARE(Form1->Image->GetWidth(), 2 * layout::PictureArea.width());
        QCOMPARE(Form1->Image->GetHeight(), 2 * layout::PictureArea.height());
        QCOMPARE(Form1->Button1->GetLeft(), 2 * layout::ButtonArea.left());
        QCOMPARE(Form1->Button1->GetWidth(), 2 * layout::ButtonArea.width());
        // In Qt's device-independent pixels the window keeps its design size.
        QCOMPARE(Form1->Handle()->size(), layout::WindowSize);
        QCOMPARE(Form1->Image->Handle()->geometry(), layout::PictureArea);
    }

    void theCameraPictureIsDrawnOnePixelToOnePixel()
    {
        const ViewerWindow window;
        FakeCamera &camera = FakeCamera::Instance();
        camera.reportedWidth = 64;
        camera.reportedHeight = 48;
        TestFrame frame(64, 48, 3);
        camera.steadyFrame = frame.Record();

        Form1->Show();
        Form1->Button1Click(nullptr);
        QCOMPARE(Form1->Image->GetWidth(), 64);
        QCOMPARE(Form1->Image->GetHeight(), 48);
        QCOMPARE(Form1->Image->Handle()->size(), QSize(32, 24));
        Form1->TimerTimer(nullptr);

        const QImage shown = Form1->Image->Handle()->grab().toImage();
        QCOMPARE(shown.size(), QSize(64, 48));
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                if (shown.pixel(x, y) != frame.Colour(x, y))
                    QFAIL(qPrintable(QString("pixel %1,%2 differs").arg(x).arg(y)));
    }
};

QTEST_MAIN(ScaledScreenTest)
#include "ScaledScreenTest.moc"
