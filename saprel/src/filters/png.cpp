// PNG row filters (None, Sub, Up, Average, Paeth) as the predictors 10 to 15 use them.

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "filters/filter_stage.hpp"

namespace saprel::filters {

PdfError end_of_data_error() {
    return PdfError::IO{EIO, "failed to fill whole buffer"};
}

namespace {

std::uint8_t paeth(std::uint8_t left, std::uint8_t up, std::uint8_t upper_left) {
    const int p = int{left} + int{up} - int{upper_left};
    const int pa = std::abs(p - int{left});
    const int pb = std::abs(p - int{up});
    const int pc = std::abs(p - int{upper_left});
    if (pa <= pb && pa <= pc) {
        return left;
    }
    if (pb <= pc) {
        return up;
    }
    return upper_left;
}

} // namespace

PdfResult<Bytes> png_unfilter(std::span<const std::uint8_t> data, std::uint64_t bytes_per_pixel,
                              std::uint64_t columns) {
    // The caller bounds the row length; the product is checked here all the same.
    if (bytes_per_pixel != 0 && columns > SIZE_MAX / 4 / bytes_per_pixel) {
        return std::unexpected(PdfError::IO{ENOMEM, "out of memory"});
    }
    const std::size_t row_length = static_cast<std::size_t>(bytes_per_pixel * columns);
    const std::size_t bpp = static_cast<std::size_t>(bytes_per_pixel);
    if (data.empty()) {
        return Bytes{};
    }
    // The first row decides the answer for data that cannot fill it: no row buffers for that.
    if (data[0] >= 5) {
        return std::unexpected(
            PdfError::IO{EINVAL, "invalid PNG filter type (" + std::to_string(data[0]) + ")"});
    }
    if (data.size() - 1 < row_length) {
        return std::unexpected(end_of_data_error());
    }
    Bytes previous;
    Bytes current;
    Bytes out;
    try {
        previous.assign(row_length, 0);
        current.assign(row_length, 0);
        if (row_length != 0) {
            out.reserve(data.size() / (row_length + 1) * row_length);
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(PdfError::IO{ENOMEM, "out of memory"});
    }

    std::size_t pos = 0;
    while (pos < data.size()) {
        const std::uint8_t type = data[pos++];
        if (type >= 5) {
            return std::unexpected(
                PdfError::IO{EINVAL, "invalid PNG filter type (" + std::to_string(type) + ")"});
        }
        if (data.size() - pos < row_length) {
            return std::unexpected(end_of_data_error());
        }
        const std::uint8_t* row = data.data() + pos;
        for (std::size_t i = 0; i < row_length; ++i) {
            const std::uint8_t left = i >= bpp ? current[i - bpp] : 0;
            const std::uint8_t up = previous[i];
            const std::uint8_t upper_left = i >= bpp ? previous[i - bpp] : 0;
            std::uint8_t predicted = 0;
            switch (type) {
            case 1:
                predicted = left;
                break;
            case 2:
                predicted = up;
                break;
            case 3:
                predicted = static_cast<std::uint8_t>((unsigned{left} + unsigned{up}) / 2);
                break;
            case 4:
                predicted = paeth(left, up, upper_left);
                break;
            default:
                break;
            }
            current[i] = static_cast<std::uint8_t>(row[i] + predicted);
        }
        pos += row_length;
        out.insert(out.end(), current.begin(), current.end());
        previous.swap(current);
    }
    return out;
}

} // namespace saprel::filters
