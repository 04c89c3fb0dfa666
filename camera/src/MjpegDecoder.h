#pragma once

#include <cstddef>
#include <memory>

namespace camera {

// Decodes the JPEG frames of one Motion-JPEG stream into a picture of the stream's size, kept
// for the stream: 8-bit blue, green, red pixels, rows one after the other without padding.
//
// A frame is shown only when it decodes whole. One that libjpeg cannot decode, whose header
// claims another size, or over which libjpeg warns that the picture is not whole (data cut
// short, a bad Huffman code, a missing restart marker ...) is refused. The one warning that
// leaves the picture whole is stray bytes before a marker, which many webcams send before the
// end-of-image marker of every frame: such a frame is shown.
class MjpegDecoder
{
public:
    // Throws std::bad_alloc when the picture's memory cannot be had.
    MjpegDecoder(int width, int height);
    MjpegDecoder(const MjpegDecoder &) = delete;
    MjpegDecoder &operator=(const MjpegDecoder &) = delete;
    ~MjpegDecoder();

    // Decodes one frame; true when it is whole and the picture now holds it. A refused frame
    // leaves the picture's contents undefined. Prints nothing.
    bool Decode(const unsigned char *data, std::size_t size);

    int Width() const { return width; }
    int Height() const { return height; }
    int RowBytes() const { return width * 3; }
    unsigned char *Picture() { return picture.get(); }

private:
    struct Decompressor;

    bool DecodeRows(const unsigned char *data, std::size_t size);

    int width;
    int height;
    std::unique_ptr<unsigned char[]> picture;
    std::unique_ptr<Decompressor> decompressor;
};

} // namespace camera
