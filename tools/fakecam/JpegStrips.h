// Part of the simulated camera (libfakecam.so): its MJPEG frames.
#pragma once

#include "FaultRules.h"
#include "MappedBytes.h"

#include <setjmp.h>
#include <stdio.h>

// After stdio.h, whose FILE it uses.
#include <jpeglib.h>

#include <cstddef>
#include <vector>

namespace fakecam {

// JPEG as the camera makes it cheaply: with a restart marker after every row of 8x8 blocks (no
// chroma subsampling, so a row of blocks is 8 rows of pixels), each such strip of the picture is
// coded on its own and a JPEG is a header, the strips' coded data and the markers between them. A
// strip coded alone, as a JPEG of its own, holds the same coded data it has inside the whole
// picture: prediction starts afresh at each restart marker and the tables are the standard ones.
constexpr int kJpegQuality = 98;
constexpr int kStripRows = 8;

class StripCoder
{
public:
    StripCoder() = default;
    StripCoder(const StripCoder &) = delete;
    StripCoder &operator=(const StripCoder &) = delete;
    ~StripCoder();

    // Sets up for strips of this many pixels a row; false if libjpeg failed.
    bool Start(int width);
    // Codes rows (at most kStripRows) of BGR pixels, stride bytes apart; false if libjpeg failed.
    bool Code(const unsigned char *bgr, size_t stride, int rows);

    // Of the strip coded last: everything before its coded data, and where in that the picture's
    // height is written.
    const unsigned char *Header() const { return out; }
    size_t HeaderSize() const { return scanStart; }
    size_t HeightAt() const { return heightField; }
    // The coded data, between the start-of-scan header and the end-of-image marker.
    const unsigned char *Data() const { return out + scanStart; }
    size_t DataSize() const { return outSize - 2 - scanStart; }

private:
    struct Errors {
        jpeg_error_mgr manager;
        jmp_buf failed;
    };
    [[noreturn]] static void Fail(j_common_ptr c);

    bool FindScan();
    void ReleaseOutput();

    jpeg_compress_struct c{};
    Errors errors{};
    bool created = false;
    MappedBytes scratch;
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    size_t scanStart = 0, heightField = 0;
};

// A stream's still picture as JPEG: its header (with the whole picture's height) and the coded
// data of each strip, made once; a frame codes afresh only the strips that differ from it.
struct StillJpeg {
    StripCoder coder;
    MappedBytes bytes; // the header, then each strip's coded data
    size_t headerSize = 0;
    std::vector<size_t> stripStart; // one more than there are strips: the end of the last
    MappedBytes rows;               // one strip's pixels, BGR
};

// Spoils a frame's whole JPEG, size bytes of a buffer of room, with the faults that touch it
// whole: garbage, a header claiming more rows (heightAt as StripCoder::heightAt), stray bytes
// before the end-of-image marker, cut half way, emptied. Returns the bytes it now uses.
size_t SpoilJpeg(unsigned char *jpeg, size_t size, size_t room, size_t heightAt,
                 const FrameFaults &faults);

} // namespace fakecam
