// Opens the camera as the program does and asks it for frames as the program's 10 ms frame timer
// does, in a process of its own: the simulated camera counts its calls, and so places the faults
// it is told to show, from the start of the process. Prints the number of each frame that comes,
// one a line, with "bad" before it where the frame is not the pattern. Ends after FRAMES frames or
// SECONDS seconds, with exit code 0, or 1 where the camera did not open.
// Usage: camera_query FRAMES SECONDS

#include "Pattern.h"
#include "ProgramCamera.h"
#include "camera/Capture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FRAMES SECONDS\n", argv[0]);
        return 2;
    }
    const int frames = std::atoi(argv[1]);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    camera::Capture *capture = camera::CreateCameraCapture(CameraSelector);
    if (!capture)
        return 1;
    for (int came = 0; came < frames && std::chrono::steady_clock::now() < deadline;) {
        if (const camera::Frame *frame = camera::QueryFrame(capture)) {
            const auto *pixels = reinterpret_cast<const unsigned char *>(frame->imageData);
            fakecam::Mismatch mismatch;
            const unsigned number = fakecam::CheckPattern(pixels, frame->width, frame->height,
                                                          frame->widthStep, 0, nullptr, &mismatch);
            std::printf("%s%u\n", mismatch.pixels == 0 ? "" : "bad ", number);
            ++came;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    camera::ReleaseCapture(&capture);
    return 0;
}
