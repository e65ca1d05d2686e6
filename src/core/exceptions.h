#pragma once

#include <atomic>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quarvel {

// The exception family of the system. The error guard of the application tells these apart by
// type, so throwers pick the narrowest class that fits.

// A missing or unusable object, or an input an operation cannot work with.
class permanent_error : public std::runtime_error {
public:
    explicit permanent_error(const char* message) : std::runtime_error(message) {}
    explicit permanent_error(const std::string& message) : std::runtime_error(message) {}
};

// The user cancelled the operation; raised from a progress callback.
class aborted : public std::runtime_error {
public:
    aborted() : std::runtime_error("Aborted by user") {}
};

// A file, folder or archive that could not be opened, created, read or written. The error code
// is the system's error number, or 0 in the system category when there is none.
class file_io_error : public std::runtime_error {
public:
    file_io_error(const std::string& message, std::error_code code)
        : std::runtime_error(message), code_(code) {}
    explicit file_io_error(const std::string& message)
        : file_io_error(message, std::error_code(0, std::system_category())) {}

    const std::error_code& code() const noexcept { return code_; }

private:
    std::error_code code_;
};

// A project document that cannot be read.
class project_io_error : public file_io_error {
public:
    using file_io_error::file_io_error;
};

// An index read from data lying outside its container; points at damaged data or memory.
class memory_error : public std::runtime_error {
public:
    explicit memory_error(const char* message) : std::runtime_error(message) {}
    explicit memory_error(const std::string& message) : std::runtime_error(message) {}
};

class opencl_not_found : public std::runtime_error {
public:
    opencl_not_found() : std::runtime_error("OpenCL not found") {}
};

class vertical_datum_missing : public std::runtime_error {
public:
    vertical_datum_missing() : std::runtime_error("Vertical datum missing") {}
};

class vertical_datum_range : public std::runtime_error {
public:
    vertical_datum_range() : std::runtime_error("Vertical datum out of range") {}
};

// Images whose sizes or resolutions disagree.
class image_size_mismatch : public std::runtime_error {
public:
    explicit image_size_mismatch(const char* message = "Image size mismatch")
        : std::runtime_error(message) {}
    explicit image_size_mismatch(const std::string& message) : std::runtime_error(message) {}
};

// Objects an operation needs and finds missing; each has its fixed message.
class null_asset : public permanent_error {
public:
    null_asset() : permanent_error("Null asset") {}
};

class null_camera : public permanent_error {
public:
    null_camera() : permanent_error("Null camera") {}
};

class null_chunk : public permanent_error {
public:
    null_chunk() : permanent_error("Null chunk") {}
};

class null_color_transform : public permanent_error {
public:
    null_color_transform() : permanent_error("Null color transform") {}
};

class null_dense_cloud : public permanent_error {
public:
    null_dense_cloud() : permanent_error("Null dense cloud") {}
};

class null_dense_cloud_selection : public permanent_error {
public:
    null_dense_cloud_selection() : permanent_error("Null dense cloud selection") {}
};

class null_depth_map : public permanent_error {
public:
    null_depth_map() : permanent_error("Null depth map") {}
};

class null_depth_maps : public permanent_error {
public:
    null_depth_maps() : permanent_error("Null depth maps") {}
};

class null_document : public permanent_error {
public:
    null_document() : permanent_error("Null document") {}
};

class null_elevation : public permanent_error {
public:
    null_elevation() : permanent_error("Null elevation") {}
};

class null_frame : public permanent_error {
public:
    null_frame() : permanent_error("Null frame") {}
};

class null_image : public permanent_error {
public:
    null_image() : permanent_error("Null image") {}
};

class null_masks : public permanent_error {
public:
    null_masks() : permanent_error("Null masks") {}
};

class null_mesh : public permanent_error {
public:
    null_mesh() : permanent_error("Null mesh") {}
};

class null_model : public permanent_error {
public:
    null_model() : permanent_error("Null model") {}
};

class null_orthomosaic : public permanent_error {
public:
    null_orthomosaic() : permanent_error("Null orthomosaic") {}
};

class null_photo : public permanent_error {
public:
    null_photo() : permanent_error("Null photo") {}
};

class null_point_cloud : public permanent_error {
public:
    null_point_cloud() : permanent_error("Null point cloud") {}
};

class null_point_cloud_points : public permanent_error {
public:
    null_point_cloud_points() : permanent_error("Null point cloud points") {}
};

class null_point_cloud_projections : public permanent_error {
public:
    null_point_cloud_projections() : permanent_error("Null point cloud projections") {}
};

class null_point_cloud_tracks : public permanent_error {
public:
    null_point_cloud_tracks() : permanent_error("Null point cloud tracks") {}
};

class null_sensor : public permanent_error {
public:
    null_sensor() : permanent_error("Null sensor") {}
};

class null_shape : public permanent_error {
public:
    null_shape() : permanent_error("Null shape") {}
};

class null_shape_group : public permanent_error {
public:
    null_shape_group() : permanent_error("Null shape group") {}
};

class null_shapes : public permanent_error {
public:
    null_shapes() : permanent_error("Null shapes") {}
};

class null_thumbnails : public permanent_error {
public:
    null_thumbnails() : permanent_error("Null thumbnails") {}
};

class null_tiled_model : public permanent_error {
public:
    null_tiled_model() : permanent_error("Null tiled model") {}
};

// Produces the file error of a failed file operation. With a system error number the message
// reads "<text>: <system message> (<number>): <path>" and the error code carries the number;
// with 0 it reads "<text>: <path>".
[[noreturn]] void throwFileError(const std::string& text,
                                 int error_number,
                                 const std::string& path);

// Carries the first exception raised in a parallel loop or worker thread to the thread that
// started the work, keeping its kind. Workers call store/storeUnknown from their catch blocks
// and skip their work while hasException() is true; the starter calls rethrow() afterwards.
// One process-wide lock guards storing; rethrow, message and clear run once workers are done.
struct StoredException {
    // 0 nothing stored, 1 other, 2 bad_alloc, 3 runtime_error, 4 aborted, 5 memory_error,
    // 6 opencl_not_found, 7 project_io_error, 8 vertical_datum_missing, 9 vertical_datum_range.
    std::atomic<int> code{0};
    std::string text;

    StoredException() = default;
    StoredException(const StoredException&) = delete;
    StoredException& operator=(const StoredException&) = delete;

    bool hasException() const { return code.load(std::memory_order_acquire) != 0; }

    // Only the first exception counts. The kind is taken from the exact dynamic type: a subclass
    // not listed above comes back as a std::runtime_error with the same message.
    void store(const std::exception& e);
    // For an exception that is no std::exception, caught by a catch-all handler.
    void storeUnknown();
    void clear();
    std::string message() const;
    // Throws the stored exception again; returns normally when nothing is stored.
    void rethrow() const;
};

}  // namespace quarvel
