// uvccam: a USB Video Class camera on the gadget side of a USB device controller, through the
// kernel's gadgetfs, so that the kernel's own webcam driver (uvcvideo) on the host side of the
// same machine streams from it. It streams the simulated camera's picture (tools/fakecam's
// Pattern.h) in YUYV or Motion-JPEG over one bulk endpoint, answers probe and commit as a camera
// does, and makes the faults real webcams make, each in its own payloads, so that what the host
// side does with them is the driver's own doing. Usage: uvccam --help.

#include "JpegCoding.h"
#include "Pattern.h"

#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <linux/usb/video.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void Die(const std::string &what)
{
    std::fprintf(stderr, "uvccam: %s\n", what.c_str());
    std::exit(1);
}

// A file descriptor, closed with its owner.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            Reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { Reset(); }
    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Reset()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// One line a event, for the tests: what the host committed, each frame sent, the faults made.
class Log
{
public:
    void Open(const char *path)
    {
        if (path && !(file_ = std::fopen(path, "a")))
            Die(std::string("cannot open the log ") + path);
    }
    ~Log()
    {
        if (file_)
            std::fclose(file_);
    }
    void Line(const std::string &line)
    {
        if (!file_)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        std::fprintf(file_, "%s\n", line.c_str());
        std::fflush(file_);
    }

private:
    std::FILE *file_ = nullptr;
    std::mutex mutex_;
};
Log events;

enum class Format { Yuyv, Mjpeg };

const char *FormatName(Format format) { return format == Format::Yuyv ? "YUYV" : "MJPEG"; }

struct Size {
    int width, height;
};

// What the camera was told: the formats and frame sizes it offers (every size in every format),
// its frame rate, the faults it makes, every so many frames of a stream.
struct Settings {
    std::string gadget = "/dev/gadget";
    std::vector<Format> formats{Format::Yuyv, Format::Mjpeg};
    std::vector<Size> sizes{{640, 480}, {1280, 720}};
    int fps = 30;
    int payloadSize = 0;               // 0: one payload a frame
    std::map<std::string, int> faults; // kind -> every N-th frame
    int stallAfter = 0;                // frames of each stream before it stops sending; 0 never
};
Settings settings;

// The fault kinds and what each does to a frame it falls on.
const char *const kFaultHelp[][2] = {
    {"damaged", "Motion-JPEG: half of one restart interval's coded data lost mid-picture"},
    {"truncated", "Motion-JPEG: cut to half its bytes, without its end marker"},
    {"stray", "Motion-JPEG: 32 zero bytes before the end marker (the picture whole)"},
    {"error", "the frame grey, its last payload with the error bit"},
    {"toggled", "cut half way by the next frame's toggled frame ID"},
};

bool FaultOn(const char *kind, unsigned frame)
{
    const auto found = settings.faults.find(kind);
    return found != settings.faults.end() && frame % unsigned(found->second) == 0;
}

// ----- descriptors

void Put16(Bytes &out, unsigned value)
{
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

void Put32(Bytes &out, unsigned value)
{
    Put16(out, value & 0xffff);
    Put16(out, value >> 16);
}

void Set16(Bytes &out, size_t at, unsigned value)
{
    out[at] = std::uint8_t(value);
    out[at + 1] = std::uint8_t(value >> 8);
}

unsigned FrameInterval() { return 10000000u / unsigned(settings.fps); }

unsigned FrameBytes(Format format, Size size)
{
    // A Motion-JPEG frame at quality 98 without chroma subsampling stays under this.
    return unsigned(size.width * size.height) * (format == Format::Yuyv ? 2u : 3u);
}

constexpr int kStreamingInterface = 1;
constexpr int kEndpointAddress = 0x81;

// The configuration at one speed: the video control interface with a camera terminal and the
// streaming output terminal, the video streaming interface with every format and frame size and
// one bulk IN endpoint of the packet size given.
Bytes Configuration(unsigned maxPacket)
{
    Bytes out{9, USB_DT_CONFIG, 0, 0, 2, 1, 0, 0x80, 250};
    // Both interfaces as one function.
    out.insert(out.end(), {8, USB_DT_INTERFACE_ASSOCIATION, 0, 2, USB_CLASS_VIDEO,
                           UVC_SC_VIDEO_INTERFACE_COLLECTION, 0, 0});
    out.insert(out.end(),
               {9, USB_DT_INTERFACE, 0, 0, 0, USB_CLASS_VIDEO, UVC_SC_VIDEOCONTROL, 0, 0});
    const size_t controlHeader = out.size();
    out.insert(out.end(), {13, USB_DT_CS_INTERFACE, UVC_VC_HEADER});
    Put16(out, 0x0110);
    Put16(out, 0); // total length, below
    Put32(out, 48000000);
    out.insert(out.end(), {1, kStreamingInterface});
    out.insert(out.end(), {18, USB_DT_CS_INTERFACE, UVC_VC_INPUT_TERMINAL, 1});
    Put16(out, UVC_ITT_CAMERA);
    out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
    out.insert(out.end(), {9, USB_DT_CS_INTERFACE, UVC_VC_OUTPUT_TERMINAL, 2});
    Put16(out, UVC_TT_STREAMING);
    out.insert(out.end(), {0, 1, 0});
    Set16(out, controlHeader + 5, unsigned(out.size() - controlHeader));

    out.insert(out.end(), {9, USB_DT_INTERFACE, kStreamingInterface, 0, 1, USB_CLASS_VIDEO,
                           UVC_SC_VIDEOSTREAMING, 0, 0});
    const size_t streamingHeader = out.size();
    const auto formats = std::uint8_t(settings.formats.size());
    out.insert(out.end(),
               {std::uint8_t(13 + formats), USB_DT_CS_INTERFACE, UVC_VS_INPUT_HEADER, formats});
    Put16(out, 0); // total length, below
    out.insert(out.end(), {kEndpointAddress, 0, 2, 0, 0, 0, 1});
    out.insert(out.end(), formats, 0);
    std::uint8_t formatIndex = 0;
    for (Format format : settings.formats) {
        const auto frames = std::uint8_t(settings.sizes.size());
        if (format == Format::Yuyv) {
            out.insert(out.end(), {27,
                                   USB_DT_CS_INTERFACE,
                                   UVC_VS_FORMAT_UNCOMPRESSED,
                                   ++formatIndex,
                                   frames,
                                   'Y',
                                   'U',
                                   'Y',
                                   '2',
                                   0x00,
                                   0x00,
                                   0x10,
                                   0x00,
                                   0x80,
                                   0x00,
                                   0x00,
                                   0xaa,
                                   0x00,
                                   0x38,
                                   0x9b,
                                   0x71,
                                   16,
                                   1,
                                   0,
                                   0,
                                   0,
                                   0});
        } else {
            out.insert(out.end(), {11, USB_DT_CS_INTERFACE, UVC_VS_FORMAT_MJPEG, ++formatIndex,
                                   frames, 0, 1, 0, 0, 0, 0});
        }
        std::uint8_t frameIndex = 0;
        for (Size size : settings.sizes) {
            const std::uint8_t subtype =
                format == Format::Yuyv ? UVC_VS_FRAME_UNCOMPRESSED : UVC_VS_FRAME_MJPEG;
            out.insert(out.end(), {30, USB_DT_CS_INTERFACE, subtype, ++frameIndex, 0});
            Put16(out, unsigned(size.width));
            Put16(out, unsigned(size.height));
            const unsigned bits = FrameBytes(format, size) * 8u * unsigned(settings.fps);
            Put32(out, bits);
            Put32(out, bits);
            Put32(out, FrameBytes(format, size));
            Put32(out, FrameInterval());
            out.push_back(1);
            Put32(out, FrameInterval());
        }
    }
    Set16(out, streamingHeader + 4, unsigned(out.size() - streamingHeader));
    out.insert(out.end(), {7, USB_DT_ENDPOINT, kEndpointAddress, USB_ENDPOINT_XFER_BULK});
    Put16(out, maxPacket);
    out.push_back(0);
    Set16(out, 2, unsigned(out.size()));
    return out;
}

Bytes Endpoint(unsigned maxPacket)
{
    Bytes out{7, USB_DT_ENDPOINT, kEndpointAddress, USB_ENDPOINT_XFER_BULK};
    Put16(out, maxPacket);
    out.push_back(0);
    return out;
}

Bytes Device()
{
    Bytes out{18, USB_DT_DEVICE};
    Put16(out, 0x0200);
    out.insert(out.end(), {USB_CLASS_MISC, 2, 1, 64});
    Put16(out, 0x1d6b); // the Linux Foundation's vendor id, as the kernel's own gadgets have
    Put16(out, 0x0104);
    Put16(out, 0x0100);
    out.insert(out.end(), {0, 0, 0, 1});
    return out;
}

// ----- probe and commit

// The video probe and commit control of UVC 1.1, as it travels.
struct StreamControl {
    unsigned formatIndex = 1, frameIndex = 1, interval = 0, maxFrame = 0, maxPayload = 0;
};

Format FormatOf(const StreamControl &control) { return settings.formats[control.formatIndex - 1]; }

Size SizeOf(const StreamControl &control) { return settings.sizes[control.frameIndex - 1]; }

// What the camera makes of what the host proposes: the format and frame it offers nearest, its
// one frame interval, and the sizes of its frames and payloads.
StreamControl Negotiated(StreamControl wanted)
{
    if (wanted.formatIndex < 1 || wanted.formatIndex > settings.formats.size())
        wanted.formatIndex = 1;
    if (wanted.frameIndex < 1 || wanted.frameIndex > settings.sizes.size())
        wanted.frameIndex = 1;
    wanted.interval = FrameInterval();
    wanted.maxFrame = FrameBytes(FormatOf(wanted), SizeOf(wanted));
    // One payload a frame by default: each payload is one write to the endpoint, and under the
    // guest's emulation the writes, not the bytes, cost the time.
    wanted.maxPayload =
        settings.payloadSize ? unsigned(settings.payloadSize) : wanted.maxFrame + 12;
    return wanted;
}

Bytes Encode(const StreamControl &control)
{
    Bytes out;
    Put16(out, 1); // the frame interval is fixed
    out.push_back(std::uint8_t(control.formatIndex));
    out.push_back(std::uint8_t(control.frameIndex));
    Put32(out, control.interval);
    for (int i = 0; i < 5; ++i)
        Put16(out, 0); // key frame rate, P frame rate, quality, window, delay
    Put32(out, control.maxFrame);
    Put32(out, control.maxPayload);
    Put32(out, 48000000);
    out.insert(out.end(), {3, 1, 1, 1}); // frame ID and end of frame bits used; version 1
    return out;
}

StreamControl Decode(const std::uint8_t *data, size_t size)
{
    StreamControl control;
    if (size >= 8) {
        control.formatIndex = data[2];
        control.frameIndex = data[3];
        control.interval = unsigned(data[4] | data[5] << 8 | data[6] << 16 | data[7] << 24);
    }
    return Negotiated(control);
}

// ----- frames

// The frames of one format and size, drawn and coded once each: a stream cycles through
// kCycle frame numbers, so that drawing and coding cost the guest's emulated processor only at
// the start.
constexpr unsigned kCycle = 12;

Bytes DrawBgr(unsigned frame, Size size, bool grey)
{
    Bytes bgr(size_t(size.width) * size_t(size.height) * 3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            std::uint8_t *pixel = &bgr[(size_t(y) * size_t(size.width) + size_t(x)) * 3];
            if (grey)
                pixel[0] = pixel[1] = pixel[2] = 128;
            else
                fakecam::PatternBgr(frame, size.width, size.height, x, y, pixel);
        }
    return bgr;
}

Bytes Code(Format format, unsigned frame, Size size, bool grey)
{
    if (format == Format::Mjpeg) {
        const Bytes bgr = DrawBgr(frame, size, grey);
        // As the simulated camera codes: no chroma subsampling, a restart marker every row of
        // blocks, at the quality the tests' tolerance is for.
        return EncodeJpeg(bgr.data(), size.width, size.height, JpegLayout{3, 98, 1, 1});
    }
    Bytes yuyv(size_t(size.width) * size_t(size.height) * 2);
    for (int y = 0; y < size.height; ++y) {
        std::uint8_t *row = &yuyv[size_t(y) * size_t(size.width) * 2];
        if (grey)
            std::memset(row, 128, size_t(size.width) * 2);
        else
            fakecam::PatternYuyvRow(frame, size.width, size.height, y, row);
    }
    return yuyv;
}

// Where the coded data of the restart interval in the middle of a JPEG starts and ends: between
// two restart markers.
bool MiddleInterval(const Bytes &jpeg, size_t *start, size_t *end)
{
    std::vector<size_t> markers;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] >= 0xd0 && jpeg[i + 1] <= 0xd7)
            markers.push_back(i);
    if (markers.size() < 2)
        return false;
    const size_t middle = markers.size() / 2;
    *start = markers[middle - 1] + 2;
    *end = markers[middle];
    return *end > *start + 4;
}

// A frame as the camera sends it, the faults that fall on it made.
Bytes Spoiled(Bytes jpeg, unsigned frame)
{
    size_t start = 0, end = 0;
    if (FaultOn("damaged", frame) && MiddleInterval(jpeg, &start, &end)) {
        const size_t half = (start + end) / 2;
        jpeg.erase(jpeg.begin() + long(half), jpeg.begin() + long(end));
        events.Line("damaged " + std::to_string(frame));
    }
    if (FaultOn("stray", frame) && jpeg.size() >= 2) {
        jpeg.insert(jpeg.end() - 2, 32, 0);
        events.Line("stray " + std::to_string(frame));
    }
    if (FaultOn("truncated", frame)) {
        jpeg.resize(jpeg.size() / 2);
        events.Line("truncated " + std::to_string(frame));
    }
    return jpeg;
}

// ----- the stream

// The endpoint's writes are interrupted by this signal when the stream is to stop; its handler
// does nothing, so that the write returns EINTR and gadgetfs takes back the request.
void Interrupted(int) {}

class Stream
{
public:
    ~Stream() { Stop(); }

    void Start(int endpoint, StreamControl control)
    {
        Stop();
        stop_ = false;
        thread_ = std::thread([this, endpoint, control] { Run(endpoint, control); });
    }

    void Stop()
    {
        if (!thread_.joinable())
            return;
        stop_ = true;
        // Until the thread is out of its write: a signal may come just before it blocks.
        while (!done_) {
            pthread_kill(thread_.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        thread_.join();
        done_ = false;
    }

private:
    // Writes one payload: its header, then the data; false once the stream is to end.
    bool Payload(int endpoint, size_t largest, std::uint8_t info, const std::uint8_t *data,
                 size_t size)
    {
        std::uint8_t header[6] = {2, std::uint8_t(UVC_STREAM_EOH | info), 0, 0, 0, 0};
        // A payload shorter than the largest ends with a short packet, which ends the host's
        // transfer; one whose length is a whole number of packets would run on into the next
        // payload. A presentation time makes the header 4 bytes longer.
        if ((2 + size) % 64 == 0 && 2 + size < largest) {
            header[0] = 6;
            header[1] |= UVC_STREAM_PTS;
        }
        iovec parts[2] = {{header, header[0]}, {const_cast<std::uint8_t *>(data), size}};
        while (!stop_) {
            const ssize_t written = writev(endpoint, parts, size ? 2 : 1);
            if (written >= 0)
                return true;
            if (errno != EINTR) {
                events.Line(std::string("endpoint gone: ") + std::strerror(errno));
                return false;
            }
        }
        return false;
    }

    void Run(int endpoint, StreamControl control)
    {
        // The stream takes the time left over by the control requests (see main).
        const sched_param normal{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
        const Format format = FormatOf(control);
        const Size size = SizeOf(control);
        std::vector<Bytes> frames(kCycle);
        Bytes grey;
        const size_t perPayload = control.maxPayload - 2;
        const auto period = std::chrono::microseconds(1000000 / settings.fps);
        auto next = std::chrono::steady_clock::now();
        std::uint8_t fid = 0;
        for (unsigned sent = 1; !stop_; ++sent) {
            if (settings.stallAfter > 0 && sent > unsigned(settings.stallAfter)) {
                events.Line("stalled");
                while (!stop_)
                    pause();
                break;
            }
            const unsigned number = sent % kCycle;
            Bytes &coded = frames[number];
            if (coded.empty())
                coded = Code(format, number, size, false);
            const bool flagged = FaultOn("error", sent);
            if (flagged && grey.empty())
                grey = Code(format, 0, size, true);
            const Bytes frame = format == Format::Mjpeg && !flagged ? Spoiled(coded, sent)
                                                                    : (flagged ? grey : coded);
            size_t end = frame.size();
            const bool toggled = FaultOn("toggled", sent);
            if (toggled)
                end /= 2;
            std::this_thread::sleep_until(next);
            next = std::max(next + period, std::chrono::steady_clock::now());
            for (size_t at = 0; at < end;) {
                const size_t part = std::min(perPayload, end - at);
                std::uint8_t info = fid;
                if (at + part == frame.size())
                    info |= UVC_STREAM_EOF | (flagged ? UVC_STREAM_ERR : 0);
                if (!Payload(endpoint, control.maxPayload, info, frame.data() + at, part))
                    goto out;
                at += part;
            }
            fid ^= UVC_STREAM_FID;
            events.Line(std::string(flagged   ? "flagged "
                                    : toggled ? "toggled "
                                              : "frame ") +
                        std::to_string(sent));
        }
    out:
        done_ = true;
    }

    std::thread thread_;
    std::atomic<bool> stop_{false}, done_{false};
};

// ----- the device on ep0

struct Camera {
    Fd device;   // ep0, the device
    Fd endpoint; // the bulk IN endpoint
    std::string endpointPath;
    int speed = USB_SPEED_HIGH;
    StreamControl probe = Negotiated({});
    Stream stream;
};

// The first gadgetfs file of an IN endpoint that can do bulk: the controller names its
// endpoints by what they can do.
std::string FindEndpoint()
{
    std::unique_ptr<DIR, int (*)(DIR *)> folder(opendir(settings.gadget.c_str()), closedir);
    if (!folder)
        Die("cannot read " + settings.gadget);
    std::string found;
    long foundNumber = 0;
    while (const dirent *entry = readdir(folder.get())) {
        const std::string name = entry->d_name;
        const long number =
            std::strtol(name.c_str() + std::min<size_t>(2, name.size()), nullptr, 10);
        if (name.rfind("ep", 0) == 0 && name.find("in") != std::string::npos &&
            name.find("iso") == std::string::npos && name.find("int") == std::string::npos &&
            (found.empty() || number < foundNumber)) {
            found = name;
            foundNumber = number;
        }
    }
    if (found.empty())
        Die("no bulk IN endpoint in " + settings.gadget);
    return settings.gadget + "/" + found;
}

void ConfigureEndpoint(Camera &camera)
{
    camera.stream.Stop();
    camera.endpoint.Reset();
    camera.endpoint = Fd(open(camera.endpointPath.c_str(), O_RDWR | O_CLOEXEC));
    if (!camera.endpoint)
        Die("cannot open " + camera.endpointPath + ": " + std::strerror(errno));
    Bytes message;
    Put32(message, 1);
    const Bytes full = Endpoint(64), high = Endpoint(512);
    message.insert(message.end(), full.begin(), full.end());
    message.insert(message.end(), high.begin(), high.end());
    if (write(camera.endpoint.Get(), message.data(), message.size()) < 0)
        Die("cannot configure " + camera.endpointPath + ": " + std::strerror(errno));
}

// Stalls the control request: gadgetfs stalls on a transfer in the wrong direction.
void Stall(const Camera &camera, const usb_ctrlrequest &setup)
{
    std::uint8_t none = 0;
    if (setup.bRequestType & USB_DIR_IN)
        (void)!read(camera.device.Get(), &none, 0);
    else
        (void)!write(camera.device.Get(), &none, 0);
}

void Answer(const Camera &camera, const usb_ctrlrequest &setup, const Bytes &data)
{
    const size_t size = std::min<size_t>(data.size(), setup.wLength);
    if (write(camera.device.Get(), data.data(), size) < 0)
        events.Line(std::string("answer failed: ") + std::strerror(errno));
}

// The status stage of a request without data.
void Acknowledge(const Camera &camera)
{
    std::uint8_t none = 0;
    if (read(camera.device.Get(), &none, 0) < 0)
        events.Line(std::string("acknowledge failed: ") + std::strerror(errno));
}

void StreamingRequest(Camera &camera, const usb_ctrlrequest &setup)
{
    const unsigned selector = setup.wValue >> 8;
    if (selector != UVC_VS_PROBE_CONTROL && selector != UVC_VS_COMMIT_CONTROL)
        return Stall(camera, setup);
    switch (setup.bRequest) {
    case UVC_GET_CUR:
        return Answer(camera, setup, Encode(camera.probe));
    case UVC_GET_MIN:
    case UVC_GET_MAX:
    case UVC_GET_DEF: {
        // One frame interval a frame size: the host's format and frame, at that interval.
        StreamControl control = camera.probe;
        if (setup.bRequest == UVC_GET_DEF)
            control = Negotiated({});
        return Answer(camera, setup, Encode(control));
    }
    case UVC_GET_LEN:
        return Answer(camera, setup, Bytes{34, 0});
    case UVC_GET_INFO:
        return Answer(camera, setup, Bytes{UVC_CONTROL_CAP_GET | UVC_CONTROL_CAP_SET});
    case UVC_SET_CUR: {
        // The data first, before anything that may wait: until it is read, the host's next
        // request can overtake this one (see main). Stopping the stream of the commit before
        // waits for its writer, which may be in the middle of a frame.
        std::uint8_t data[64] = {};
        const ssize_t got = read(camera.device.Get(), data, std::min<size_t>(setup.wLength, 64));
        if (got < 0) {
            events.Line(std::string("SET_CUR data lost: ") + std::strerror(errno));
            return;
        }
        camera.probe = Decode(data, size_t(got));
        if (selector == UVC_VS_COMMIT_CONTROL) {
            camera.stream.Stop();
            const Size size = SizeOf(camera.probe);
            events.Line(std::string("commit ") + FormatName(FormatOf(camera.probe)) + " " +
                        std::to_string(size.width) + "x" + std::to_string(size.height));
            if (camera.endpoint)
                camera.stream.Start(camera.endpoint.Get(), camera.probe);
        }
        return;
    }
    default:
        return Stall(camera, setup);
    }
}

void Setup(Camera &camera, const usb_ctrlrequest &setup)
{
    const unsigned type = setup.bRequestType & USB_TYPE_MASK;
    if (type == USB_TYPE_STANDARD) {
        switch (setup.bRequest) {
        case USB_REQ_SET_CONFIGURATION:
            if (setup.wValue != 0)
                ConfigureEndpoint(camera);
            else {
                camera.stream.Stop();
                camera.endpoint.Reset();
            }
            events.Line("configured " + std::to_string(setup.wValue));
            return Acknowledge(camera);
        case USB_REQ_SET_INTERFACE:
            // Alternate setting 0 of either interface, the only one: the host resets it as it
            // starts, which stops nothing that runs over bulk.
            return Acknowledge(camera);
        case USB_REQ_GET_INTERFACE:
            return Answer(camera, setup, Bytes{0});
        default:
            return Stall(camera, setup);
        }
    }
    if (type == USB_TYPE_CLASS && (setup.wIndex & 0xff) == kStreamingInterface)
        return StreamingRequest(camera, setup);
    Stall(camera, setup);
}

void Serve(Camera &camera)
{
    for (;;) {
        usb_gadgetfs_event received[5];
        const ssize_t got = read(camera.device.Get(), received, sizeof received);
        if (got < 0) {
            // EL2HLT: a request given up on was stalled in its place (see main).
            if (errno == EINTR || errno == EIDRM || errno == EAGAIN || errno == EL2HLT) {
                if (errno == EL2HLT)
                    events.Line("a request given up on stalled");
                continue;
            }
            Die(std::string("cannot read the device's events: ") + std::strerror(errno));
        }
        for (size_t i = 0; i < size_t(got) / sizeof received[0]; ++i) {
            const usb_gadgetfs_event &event = received[i];
            switch (event.type) {
            case GADGETFS_CONNECT:
                camera.speed = event.u.speed;
                events.Line("connect");
                break;
            case GADGETFS_DISCONNECT:
                // The cable pulled: the endpoint goes with the configuration.
                camera.stream.Stop();
                camera.endpoint.Reset();
                events.Line("disconnect");
                break;
            case GADGETFS_SETUP:
                Setup(camera, event.u.setup);
                break;
            default:
                break;
            }
        }
    }
}

// The controller's gadgetfs file: the one file there that is no endpoint's.
std::string FindDevice()
{
    std::unique_ptr<DIR, int (*)(DIR *)> folder(opendir(settings.gadget.c_str()), closedir);
    if (!folder)
        Die("cannot read " + settings.gadget + " (is gadgetfs mounted there?)");
    while (const dirent *entry = readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name.rfind("ep", 0) != 0)
            return settings.gadget + "/" + name;
    }
    Die("no device controller in " + settings.gadget);
}

void Usage(int status)
{
    std::printf(
        "usage: uvccam [--gadget DIR] [--formats YUYV,MJPEG] [--sizes 640x480,1280x720]\n"
        "              [--fps N] [--payload BYTES] [--fault KIND:EVERY]... [--stall-after N]\n"
        "              [--log FILE]\n"
        "A UVC camera through gadgetfs mounted at DIR (default /dev/gadget), offering each\n"
        "format at each size (defaults as shown), N frames a second (default 30), in payloads\n"
        "of at most BYTES, header included (default: one payload a frame). Faults fall on\n"
        "every EVERY-th frame of a stream, counted from 1:\n");
    for (const auto &fault : kFaultHelp)
        std::printf("  %-10s %s\n", fault[0], fault[1]);
    std::printf("--stall-after N: each stream stops sending after N frames.\n"
                "--log FILE: one line an event (commit, frame N, the faults made).\n");
    std::exit(status);
}

std::vector<std::string> Split(const std::string &list)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        items.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

int Number(const std::string &text, int least)
{
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || value < least || value > 100000000)
        Die("not a number of at least " + std::to_string(least) + ": " + text);
    return int(value);
}

const char *logPath = nullptr;

void ParseArguments(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help")
            Usage(0);
        if (i + 1 >= argc)
            Usage(2);
        const std::string value = argv[++i];
        if (option == "--gadget")
            settings.gadget = value;
        else if (option == "--formats") {
            settings.formats.clear();
            for (const std::string &name : Split(value))
                if (name == "YUYV")
                    settings.formats.push_back(Format::Yuyv);
                else if (name == "MJPEG")
                    settings.formats.push_back(Format::Mjpeg);
                else
                    Die("no such format: " + name);
        } else if (option == "--sizes") {
            settings.sizes.clear();
            for (const std::string &name : Split(value)) {
                Size size{};
                if (std::sscanf(name.c_str(), "%dx%d", &size.width, &size.height) != 2 ||
                    size.width < 2 || size.height < 2 || size.width % 2 || size.width > 4096 ||
                    size.height > 4096)
                    Die("not a frame size (even width): " + name);
                settings.sizes.push_back(size);
            }
        } else if (option == "--fps")
            settings.fps = Number(value, 1);
        else if (option == "--payload")
            settings.payloadSize = Number(value, 512);
        else if (option == "--fault") {
            const size_t colon = value.find(':');
            const std::string kind = value.substr(0, colon);
            bool known = false;
            for (const auto &fault : kFaultHelp)
                known = known || kind == fault[0];
            if (!known || colon == std::string::npos)
                Die("not a fault KIND:EVERY: " + value);
            settings.faults[kind] = Number(value.substr(colon + 1), 1);
        } else if (option == "--stall-after")
            settings.stallAfter = Number(value, 1);
        else if (option == "--log")
            logPath = argv[i];
        else
            Usage(2);
    }
}

} // namespace

int main(int argc, char **argv)
{
    ParseArguments(argc, argv);
    events.Open(logPath);

    struct sigaction action = {};
    action.sa_handler = Interrupted;
    sigaction(SIGUSR1, &action, nullptr);

    // A control request with data is done for the host as soon as usbip-vudc has the data, and
    // the host sends its next at once: where that comes before this program has read the one
    // before, gadgetfs gives that one up (EIDRM) and cannot tell which the next is. A camera's
    // firmware answers at once; on a busy guest a real-time thread makes the overtaking rare,
    // though a second processor in the guest can still win (so the uvc tests give the guest one,
    // and plug the camera in again when uvcvideo gives it up so). Where that is not allowed, the
    // camera still works on a quiet machine.
    const sched_param urgent{sched_get_priority_min(SCHED_FIFO)};
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &urgent) != 0)
        events.Line("control requests answered without real-time priority");

    Camera camera;
    const std::string devicePath = FindDevice();
    camera.device = Fd(open(devicePath.c_str(), O_RDWR | O_CLOEXEC));
    if (!camera.device)
        Die("cannot open " + devicePath + ": " + std::strerror(errno));
    Bytes message;
    Put32(message, 0);
    const Bytes full = Configuration(64), high = Configuration(512), device = Device();
    message.insert(message.end(), full.begin(), full.end());
    message.insert(message.end(), high.begin(), high.end());
    message.insert(message.end(), device.begin(), device.end());
    if (write(camera.device.Get(), message.data(), message.size()) < 0)
        Die("the controller refused the descriptors: " + std::string(std::strerror(errno)));
    camera.endpointPath = FindEndpoint();
    events.Line("ready " + camera.endpointPath);
    Serve(camera);
}
