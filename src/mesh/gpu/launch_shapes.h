#pragma once

#include "gpu/shared_device_buffer.h"
#include "gpu/work_size.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quarvel {
namespace gpu {

// One launch of a refinement operation: its geometry and the first item (or row) it covers,
// which the kernel receives as its `offset` argument.
struct LaunchStrip {
    WorkSize ws;
    int first;
};

// The launches of the three shapes that every refinement operation uses. Work is cut into the
// fewest near-equal strips of about 1,000,000 work items (100,000 triangles), each a whole
// number of 256-item groups; nothing for a count or size that is not positive.
// 1-D: n items, groups of 256.
std::vector<LaunchStrip> strips1D(long long n);
// 2-D: an image of width x height, groups of 32 x 8; strips of rows over the whole width.
std::vector<LaunchStrip> strips2D(long long width, long long height);
// Triangles: n triangles, 16 per group, each with 4 x 4 work items.
std::vector<LaunchStrip> stripsTriangles(long long n);

// The backend of the calling thread's active context: kBackendOpenCL, kBackendCuda, or
// kBackendNone (no context, or one without a backend), in which case operations launch nothing.
int refinementBackend();

// Checks made before anything is launched, each throwing gpu_exception with a message that
// names the value: a count that the kernels take as a 32-bit int, and a device buffer that must
// hold at least `count` elements of `element_size` bytes after its view offset.
int refinementInt(long long value, const char* what);
void requireElements(const shared_device_buffer& buffer,
                     long long count,
                     std::size_t element_size,
                     const char* name);

template <class T>
void requireElements(const shared_device_buffer_typed<T>& buffer,
                     long long count,
                     const char* name) {
    requireElements(buffer, count, sizeof(T), name);
}

}  // namespace gpu
}  // namespace quarvel
