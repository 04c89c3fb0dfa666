// What decoding one Motion-JPEG frame costs, alone: the camera's own decoder, straight to
// blue-green-red into the picture it keeps, beside cv::imdecode, which OpenCV's V4L2 back end
// calls on every frame when it decodes them itself (as the bare read loop of
// scripts/cost-per-frame has it do). No camera, no display, one thread: the figure the noise of a
// whole stream hides. The frame is the simulated camera's picture coded as that camera codes it
// (see JpegStrips.h): whatever either decoder costs on it, it costs in scripts/cost-per-frame too.

#include "JpegCoding.h"
#include "JpegStrips.h"
#include "MjpegDecoder.h"
#include "Pattern.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <vector>

namespace {

// The still picture at this size, coded once.
std::vector<unsigned char> CameraJpeg(int width, int height)
{
    std::vector<unsigned char> bgr(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            fakecam::StillBgr(x, y, &bgr[(static_cast<std::size_t>(y) * width + x) * 3]);
    // No chroma subsampling, a restart marker every row of blocks.
    return EncodeJpeg(bgr.data(), width, height, {3, fakecam::kJpegQuality, 1, 1});
}

void CameraDecoder(benchmark::State &state)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const std::vector<unsigned char> jpeg = CameraJpeg(width, height);
    camera::MjpegDecoder decoder(width, height);
    for (auto _ : state)
        if (!decoder.Decode(jpeg.data(), jpeg.size()))
            state.SkipWithError("the camera's decoder refused the frame");
    state.counters["coded_MB"] = static_cast<double>(jpeg.size()) / 1e6;
}

void OpenCvImdecode(benchmark::State &state)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    std::vector<unsigned char> jpeg = CameraJpeg(width, height);
    const cv::Mat coded(1, static_cast<int>(jpeg.size()), CV_8U, jpeg.data());
    cv::Mat picture; // kept from frame to frame, as OpenCV's back end keeps its own
    for (auto _ : state) {
        cv::imdecode(coded, cv::IMREAD_COLOR, &picture);
        if (picture.cols != width || picture.rows != height)
            state.SkipWithError("cv::imdecode did not decode the frame");
    }
    state.counters["coded_MB"] = static_cast<double>(jpeg.size()) / 1e6;
}

void Sizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(CameraDecoder)->Apply(Sizes);
BENCHMARK(OpenCvImdecode)->Apply(Sizes);
BENCHMARK_MAIN();
