/*
 * Answers the adapter's calls from the one shared FakeCamera, whose fields a test sets beforehand
 * and whose counters it reads afterwards. The place in the frame queue is the shared query count,
 * not part of a capture, so a second open goes on where the first stopped until Reset.
 */
#include "FakeCamera.h"

#include "ProgramCamera.h"

namespace camera {

struct Capture {
    int selector;
};

Capture *CreateCameraCapture(int selector)
{
    FakeCamera &fake = FakeCamera::Instance();
    fake.openedSelector = selector;
    if (!fake.opens)
        return nullptr;
    ++fake.opened;
    return new Capture{selector};
}

double GetCaptureProperty(Capture *, int property)
{
    const FakeCamera &fake = FakeCamera::Instance();
    return property == FrameWidthProperty    ? fake.reportedWidth
           : property == FrameHeightProperty ? fake.reportedHeight
                                             : 0;
}

Frame *QueryFrame(Capture *)
{
    FakeCamera &fake = FakeCamera::Instance();
    const auto next = static_cast<std::size_t>(fake.queried++);
    // With two frames queued, queries 0 and 1 take them and query 2 gets steadyFrame.
    return next < fake.frames.size() ? fake.frames[next] : fake.steadyFrame;
}

void ReleaseCapture(Capture **capture)
{
    FakeCamera &fake = FakeCamera::Instance();
    // Called before the count and the delete, so the hook runs while the capture still exists.
    if (fake.onRelease)
        fake.onRelease();
    ++fake.released;
    delete *capture;
    *capture = nullptr;
}

void PrepareCamera() {}

} // namespace camera

FakeCamera &FakeCamera::Instance()
{
    static FakeCamera fake;
    return fake;
}
