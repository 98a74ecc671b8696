/*
 * Turns a bottom-up RGBA frame into PNG bytes in memory. Rows are first copied into top-down order
 * in a scratch buffer. Then stb_image_write's callback writer streams the encoded bytes through
 * AppendBytes into the returned vector.
 */
#include "app/SnapshotImage.h"

#include <cstring>

// Static, so that no other part of the program that builds the writer clashes
// with this copy.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// The writer may call this several times for one image, and each chunk is appended in turn.
void AppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::vector<uint8_t> EncodeFramePng(const uint8_t* bottomUpRgba, int width, int height)
{
    if (!bottomUpRgba || width <= 0 || height <= 0) return {};
    // For example, a width of 3 gives 12 bytes per row.
    size_t stride = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> topDown(stride * static_cast<size_t>(height));
    for (int row = 0; row < height; ++row) {
        // With a height of 3, output row 0 takes source row 2, and output row 2 takes source row
        // 0.
        std::memcpy(topDown.data() + stride * static_cast<size_t>(row),
                    bottomUpRgba + stride * static_cast<size_t>(height - 1 - row), stride);
    }
    std::vector<uint8_t> png;
    // If the encoder fails, the result is empty, never partial bytes.
    if (!stbi_write_png_to_func(AppendBytes, &png, width, height, 4, topDown.data(), static_cast<int>(stride))) {
        return {};
    }
    return png;
}
