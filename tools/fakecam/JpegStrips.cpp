/*
 * Codes a strip of at most eight pixel rows as a complete small JPEG, then walks its markers to
 * find where the coded data begins and where the height is written. Start must succeed before Code
 * is called. Each Code reuses the same compressor and scratch buffer, so pointers from Header()
 * and Data() last only until the next call. libjpeg's errors jump back into whichever of the two
 * armed the jump last. SpoilJpeg works apart from the coder, damaging a finished JPEG in place.
 */
#include "JpegStrips.h"

#include <stdlib.h>
#include <string.h>

namespace fakecam {

namespace {
void Silent(j_common_ptr) {}
} // namespace

// The cast back holds because manager is the first member of Errors. libjpeg requires that
// error_exit not return.
void StripCoder::Fail(j_common_ptr c) { longjmp(reinterpret_cast<Errors *>(c->err)->failed, 1); }

StripCoder::~StripCoder()
{
    ReleaseOutput();
    if (created)
        jpeg_destroy_compress(&c);
}

bool StripCoder::Start(int width)
{
    c.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = Fail;
    errors.manager.output_message = Silent;
    if (setjmp(errors.failed))
        return false;
    jpeg_create_compress(&c);
    created = true;
    c.image_width = JDIMENSION(width);
    c.image_height = kStripRows;
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, kJpegQuality, TRUE);
    // These and the restart interval come after jpeg_set_defaults, which would put back subsampled
    // chroma and no restarts.
    c.comp_info[0].h_samp_factor = 1;
    c.comp_info[0].v_samp_factor = 1;
    c.restart_in_rows = 1;
    scratch = MappedBytes(size_t(width) * kStripRows * 6 + 4096);
    return true;
}

bool StripCoder::Code(const unsigned char *bgr, size_t stride, int rows)
{
    ReleaseOutput();
    out = &scratch[0];
    outSize = scratch.size();
    // The jump target set in Start died when Start returned, so it is armed anew here. The abort
    // leaves the compressor ready for another strip.
    if (setjmp(errors.failed)) {
        jpeg_abort_compress(&c);
        return false;
    }
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_height = JDIMENSION(rows);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bgr + stride * c.next_scanline);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return FindScan();
}

bool StripCoder::FindScan()
{
    size_t at = 2; // past start-of-image
    while (at + 4 <= outSize && out[at] == 0xFF) {
        const unsigned char marker = out[at + 1];
        const size_t length = size_t(out[at + 2]) << 8 | out[at + 3];
        if (marker == 0xC0)
            heightField = at + 5;
        // The length counts its own two bytes but not the marker's: a segment of length 16 at
        // offset 2 leads to offset 20.
        at += 2 + length;
        if (marker == 0xDA) {
            scanStart = at;
            return heightField > 0 && at + 2 <= outSize;
        }
    }
    return false;
}

size_t SpoilJpeg(unsigned char *jpeg, size_t size, size_t room, size_t heightAt,
                 const FrameFaults &faults)
{
    if (faults.garbage) {
        // What a camera sends when its firmware loses track: no start-of-image marker.
        for (size_t i = 0; i < size; ++i)
            jpeg[i] = (unsigned char)(i * 151 + 7);
        jpeg[0] = 0x00;
    }
    if (faults.oversized && heightAt + 1 < size) {
        const unsigned height = (unsigned(jpeg[heightAt]) << 8 | jpeg[heightAt + 1]) + 8;
        jpeg[heightAt] = (unsigned char)(height >> 8);
        jpeg[heightAt + 1] = (unsigned char)height;
    }
    // Zeros, as webcams pad their frames: no marker can start in them.
    constexpr size_t kStrayBytes = 32;
    // The old end-of-image marker is overwritten and written again after the zeros: 1000 bytes
    // become 1032, with the marker at 1030. Without room for that, the JPEG stays as it is.
    if (faults.stray && size >= 2 && size + kStrayBytes <= room) {
        memset(jpeg + size - 2, 0, kStrayBytes);
        jpeg[size - 2 + kStrayBytes] = 0xFF;
        jpeg[size - 1 + kStrayBytes] = 0xD9;
        size += kStrayBytes;
    }
    if (faults.truncated)
        size /= 2;
    return faults.empty ? 0 : size;
}

// libjpeg moves to a buffer of its own when the scratch is too small.
void StripCoder::ReleaseOutput()
{
    if (out && out != &scratch[0])
        free(out);
    out = nullptr;
}

} // namespace fakecam
