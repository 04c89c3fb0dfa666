// What a frame query costs the GUI thread when no frame is ready: on a stalled camera, and on a
// streaming one between two frames. And what the queries of the frame timer cost while a camera
// that was unplugged stays away, the capture looking for it to come back: the CPU time of five
// seconds of queries at the timer's pace, in per cent of a core, the timer's own cost aside. Runs
// the real camera adapter and OpenCV on the simulated camera of tools/fakecam, which it preloads
// into itself. Besides the mean it counts the times a query gave up the processor of its own
// accord, to wait (a query must never hold the GUI thread waiting for the camera: there should be
// none), and the longest single query, which on a busy machine includes time the thread was
// preempted.

#include "ProgramCamera.h"
#include "camera/Capture.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Opens the simulated camera as set up, takes a first frame where it streams, then times queries
// that find nothing.
void QueryWithNothingReady(benchmark::State &state, bool stalled)
{
    setenv("FAKECAM_STALL", stalled ? "1" : "0", 1);
    // One frame a second: after the first, none comes while the queries are timed.
    setenv("FAKECAM_FPS", "1", 1);
    setenv("FAKECAM_SIZE", "640x480", 1);
    camera::Capture *capture = camera::CreateCameraCapture(CameraSelector);
    if (!capture) {
        state.SkipWithError("the simulated camera did not open");
        return;
    }
    camera::QueryFrame(capture); // starts the stream
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (!stalled && !camera::QueryFrame(capture) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    double longest = 0;
    long found = 0;
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    for (auto _ : state) {
        const auto start = Clock::now();
        found += camera::QueryFrame(capture) != nullptr;
        longest = std::max(longest,
                           std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    state.counters["waits"] = double(after.ru_nvcsw - before.ru_nvcsw);
    state.counters["longest_us"] = longest;
    state.counters["frames_found"] = double(found);
    camera::ReleaseCapture(&capture);
}

// Opens the simulated camera, which is unplugged once its first frame is taken, and lets the
// capture see it gone; then queries it every 10 ms for five seconds, as the frame timer does. Once
// only: the camera does not come back for the next run.
void QueriesWhileTheCameraIsAway(benchmark::State &state)
{
    setenv("FAKECAM_STALL", "0", 1);
    setenv("FAKECAM_FPS", "30", 1);
    setenv("FAKECAM_SIZE", "640x480", 1);
    setenv("FAKECAM_UNPLUG_AFTER", "1", 1);
    camera::Capture *capture = camera::CreateCameraCapture(CameraSelector);
    if (!capture) {
        state.SkipWithError("the simulated camera did not open");
        return;
    }
    for (int query = 0; query < 300; ++query) {
        camera::QueryFrame(capture);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    constexpr auto Tick = std::chrono::milliseconds(10);
    constexpr auto Measured = std::chrono::seconds(5);
    for (auto _ : state) {
        timespec before{}, after{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        const auto start = Clock::now();
        long queries = 0;
        for (auto next = start; next < start + Measured; next += Tick, ++queries) {
            std::this_thread::sleep_until(next);
            benchmark::DoNotOptimize(camera::QueryFrame(capture));
        }
        const auto elapsed = Clock::now() - start;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        // The sleeps' own system calls count too, as the timer's wake-ups would.
        const double cpuNs =
            double(after.tv_sec - before.tv_sec) * 1e9 + double(after.tv_nsec - before.tv_nsec);
        state.counters["percent_of_a_core"] =
            100 * cpuNs /
            double(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
        state.counters["queries"] = double(queries);
    }
    camera::ReleaseCapture(&capture);
}

} // namespace

int main(int argc, char **argv)
{
    // The simulated camera must be loaded before anything else: start again with it preloaded.
    const char *preloaded = std::getenv("LD_PRELOAD");
    if (!preloaded || !std::strstr(preloaded, FAKECAM_LIBRARY)) {
        setenv("LD_PRELOAD", FAKECAM_LIBRARY, 1);
        execv("/proc/self/exe", argv);
        return 1;
    }
    benchmark::RegisterBenchmark("query_nothing_ready/stalled", QueryWithNothingReady, true)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.3);
    benchmark::RegisterBenchmark("query_nothing_ready/between_frames", QueryWithNothingReady, false)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.3);
    benchmark::RegisterBenchmark("queries_while_the_camera_is_away", QueriesWhileTheCameraIsAway)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
