// JPEG samples through libjpeg-turbo. The library reports fatal errors through error_exit, which by
// default calls exit(); here it jumps back to the decode call with the library's message instead. Only
// trivially destructible state lives between setjmp and longjmp: the output buffer is owned by a
// structure whose address the library holds, and freed after the jump.

#include "redaction_core/analysis/image_analysis.hpp"

#include <fmt/format.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <optional>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

namespace redaction_core::engine {
namespace {

struct JpegErrorState {
    jpeg_error_mgr mgr{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX]{};
};

struct JpegProgressState {
    jpeg_progress_mgr mgr{};
    bool too_many_scans = false;
};

[[noreturn]] void error_exit_jump(j_common_ptr info) {
    auto* state = reinterpret_cast<JpegErrorState*>(info->err);
    (*info->err->format_message)(info, state->message);
    std::longjmp(state->jump, 1);
}

// Warnings (corrupt data the library works around) are not printed to stderr.
void quiet_output(j_common_ptr) {}

void count_scans(j_common_ptr info) {
    if (!info->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    auto* progress = reinterpret_cast<JpegProgressState*>(info->progress);
    if (d->progressive_mode && d->input_scan_number > kJpegMaxScans) {
        progress->too_many_scans = true;
        std::snprintf(reinterpret_cast<JpegErrorState*>(info->err)->message, JMSG_LENGTH_MAX,
                      "more than %d progressive scans", kJpegMaxScans);
        std::longjmp(reinterpret_cast<JpegErrorState*>(info->err)->jump, 1);
    }
}

std::string_view colour_space_name(J_COLOR_SPACE space) {
    switch (space) {
    case JCS_UNKNOWN:
        return "unknown";
    case JCS_GRAYSCALE:
        return "grayscale";
    case JCS_RGB:
        return "RGB";
    case JCS_YCbCr:
        return "YCbCr";
    case JCS_CMYK:
        return "CMYK";
    case JCS_YCCK:
        return "YCCK";
    default:
        return "extended";
    }
}

// Everything the decode touches after setjmp, reached through one pointer so that no local changes
// between setjmp and longjmp.
struct JpegDecode {
    jpeg_decompress_struct info{};
    JpegErrorState error;
    JpegProgressState progress;
    std::vector<std::uint8_t> out;
    // Off: every row is decoded into one row's space and dropped (a check that the data decodes).
    bool keep_rows = true;
    // On: after the last row the data is read on to its end marker, as the check does.
    bool read_to_end = false;
    std::string refusal;
    bool created = false;
    bool header = false;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t components = 0;
    std::uint64_t rows_read = 0;
};

// Runs the library; false with `refusal` set, or after a library error (message in error.message).
bool run_decode(JpegDecode& job, std::span<const std::uint8_t> data) {
    jpeg_decompress_struct& info = job.info;
    info.err = jpeg_std_error(&job.error.mgr);
    job.error.mgr.error_exit = error_exit_jump;
    job.error.mgr.output_message = quiet_output;
    if (setjmp(job.error.jump) != 0) return false;

    jpeg_create_decompress(&info);
    job.created = true;
    info.mem->max_memory_to_use = kJpegMaxMemory;
    job.progress.mgr.progress_monitor = count_scans;
    info.progress = &job.progress.mgr;

    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        job.refusal = "jpeg has no header info";
        return false;
    }
    if (info.image_width > kJpegMaxSide || info.image_height > kJpegMaxSide) {
        job.refusal = fmt::format("jpeg decode: image {}x{} exceeds the {}x{} limit", info.image_width,
                                  info.image_height, kJpegMaxSide, kJpegMaxSide);
        return false;
    }
    jpeg_start_decompress(&info);
    job.header = true;
    job.space = info.out_color_space;
    job.width = info.output_width;
    job.height = info.output_height;
    job.components = static_cast<std::uint32_t>(info.output_components);
    const std::uint64_t row = std::uint64_t{job.width} * job.components;
    // The whole image is reserved up front; rows are added as they are decoded, so the samples are written
    // once and never cleared first.
    try {
        job.out.reserve(static_cast<std::size_t>(job.keep_rows ? row * job.height : row));
    } catch (const std::bad_alloc&) {
        job.refusal = "jpeg decode: out of memory for the decoded image";
        return false;
    }
    if (!job.keep_rows) job.out.resize(static_cast<std::size_t>(row));
    while (info.output_scanline < info.output_height) {
        const std::uint64_t at = job.keep_rows ? row * info.output_scanline : 0;
        if (job.keep_rows) job.out.resize(static_cast<std::size_t>(at + row)); // within the reservation
        JSAMPROW rows[1] = {job.out.data() + static_cast<std::size_t>(at)};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        ++job.rows_read;
    }
    // The check reads on to the end of the data, as a whole decode does: markers after the last scan may
    // still be refused.
    if (job.read_to_end && job.rows_read == job.height) jpeg_finish_decompress(&info);
    return true;
}

// Runs the decode and releases the library's state; false as run_decode answers.
bool run_and_release(JpegDecode& job, std::span<const std::uint8_t> data) {
    const bool ran = run_decode(job, data);
    if (job.created) jpeg_destroy_decompress(&job.info);
    return ran;
}

// The check's answer for a finished decode.
std::optional<std::string> check_failure(const JpegDecode& job, bool ran) {
    if (!ran) {
        if (!job.refusal.empty()) return job.refusal;
        return fmt::format("jpeg decode: {}", job.error.message);
    }
    if (!job.header) return "jpeg has no header info";
    if (job.rows_read < job.height)
        return fmt::format("jpeg data short: {} of {} rows", job.rows_read, job.height);
    // Every warning is data a decoder worked around or passed over (bytes between a scan and the next
    // marker, a segment ended early): such data is not kept as stored.
    if (job.error.mgr.num_warnings > 0)
        return fmt::format("jpeg data holds {} stretch(es) decoders pass over", job.error.mgr.num_warnings);
    return std::nullopt;
}

// The analysis of a finished decode whose frame must match `width` x `height`.
std::expected<ImageAnalysis, ImageRefusal> decoded_analysis(JpegDecode* job, bool ran, std::uint32_t width,
                                                            std::uint32_t height) {
    if (!ran) {
        if (!job->refusal.empty()) return std::unexpected(std::move(job->refusal));
        return std::unexpected(fmt::format("jpeg decode: {}", job->error.message));
    }
    if (!job->header) return std::unexpected("jpeg has no header info");

    ColourKind kind = ColourKind::Gray;
    if (job->space == JCS_GRAYSCALE && job->components == 1) {
        kind = ColourKind::Gray;
    } else if (job->space == JCS_RGB && job->components == 3) {
        kind = ColourKind::Rgb;
    } else if (job->space == JCS_UNKNOWN) {
        return std::unexpected("jpeg colour space unknown");
    } else {
        return std::unexpected(fmt::format("unsupported jpeg colour space {}", colour_space_name(job->space)));
    }
    if (job->width != width || job->height != height)
        return std::unexpected(
            fmt::format("jpeg size {}x{} disagrees with dict {}x{}", job->width, job->height, width, height));
    const std::uint64_t need = std::uint64_t{width} * height * colour_kind_bytes(kind);
    const std::uint64_t have = job->rows_read * width * colour_kind_bytes(kind);
    if (have < need) return std::unexpected(fmt::format("jpeg data short: have {}, need {}", have, need));
    return ImageAnalysis{std::move(job->out), need, width, height, kind};
}

} // namespace

std::optional<std::string> jpeg_decode_failure(std::span<const std::uint8_t> data) {
    auto job = std::make_unique<JpegDecode>();
    job->keep_rows = false;
    job->read_to_end = true;
    const bool ran = run_and_release(*job, data);
    return check_failure(*job, ran);
}

CheckedJpeg decode_and_check_jpeg(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height) {
    auto job = std::make_unique<JpegDecode>();
    job->read_to_end = true;
    const bool ran = run_and_release(*job, data);
    CheckedJpeg checked{check_failure(*job, ran), std::unexpected(ImageRefusal())};
    // A decode the check refuses is never handed on.
    if (checked.failure) checked.analysis = std::unexpected(*checked.failure);
    else checked.analysis = decoded_analysis(job.get(), ran, width, height);
    return checked;
}

std::expected<ImageAnalysis, ImageRefusal> decode_jpeg_image(std::span<const std::uint8_t> data,
                                                            std::uint32_t width, std::uint32_t height) {
    auto job = std::make_unique<JpegDecode>();
    const bool ran = run_and_release(*job, data);
    return decoded_analysis(job.get(), ran, width, height);
}

} // namespace redaction_core::engine
