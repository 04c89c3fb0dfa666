// The least a frame can cost a Qt widget viewer that works as this one does: a precise 10 ms
// timer asks the camera adapter for the newest frame, and each frame taken repaints a widget
// placed and sized as the viewer's picture is once its camera is open, so that Qt syncs with the
// X server, flushes the visible part and the X server copies it to the screen. What the viewer
// adds on top is left out: the copy into the bitmap and the conversion to screen pixels (the
// widget paints nothing). scripts/cost-per-frame runs it (FLOOR=1) on the simulated camera in the
// viewer's place, so that its cost reads against the same bare read loop.
#include "LayoutGeometry.h"
#include "ProgramCamera.h"
#include "camera/Capture.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class BlankPicture : public QWidget
{
public:
    explicit BlankPicture(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override {}
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    camera::Capture *capture = camera::CreateCameraCapture(CameraSelector);
    if (!capture) {
        std::fprintf(stderr, "repaint_floor: no camera\n");
        return 1;
    }
    // The viewer's window as its layout sizes it, and its picture at the frame's size.
    QWidget window;
    window.setWindowTitle("repaint floor");
    window.resize(layout::WindowSize);
    BlankPicture picture(&window);
    picture.setGeometry(layout::PictureArea.left(), layout::PictureArea.top(),
                        int(camera::GetCaptureProperty(capture, FrameWidthProperty)),
                        int(camera::GetCaptureProperty(capture, FrameHeightProperty)));
    window.show();

    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (camera::QueryFrame(capture))
            picture.repaint();
    });
    timer.start(10);
    const int status = application.exec();
    camera::ReleaseCapture(&capture);
    return status;
}
