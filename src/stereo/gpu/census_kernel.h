#pragma once

#include "gpu/any_image.h"
#include "gpu/shared_device_buffer.h"

namespace quarvel {

// Census signatures of a device image (uint8, uint16, uint32 or float32 samples in packed rows,
// one or three channels) with a square window of odd side windowSize: nbuffs = ceil(S^2 / P)
// 32-bit words per pixel (P = 32 positions per word for one channel, 10 for three), stored as
// nbuffs planes of width x rowCount words. Stateless.
class CensusKernel {
public:
    // Rows firstRow ... firstRow + rowCount - 1 (rowCount 0: height). Throws the unsupported
    // data type error, ocl_exception "Unsupported channels number: <n>!", and gpu_exception for
    // even or non-positive window sides or a signature buffer too small for the planes.
    void census(const gpu::any_image& image,
                gpu::shared_device_buffer_typed<unsigned int>& signatures,
                int width,
                int height,
                int channels,
                int windowSize,
                int firstRow,
                int rowCount);

    template <class T>
    void census(const gpu::shared_device_buffer_typed<T>& src,
                gpu::shared_device_buffer_typed<unsigned int>& signatures,
                int width,
                int height,
                int channels,
                int windowSize,
                int firstRow,
                int rowCount);
};

// Words per census signature: (P + S^2 - 1) / P with P = 32 / channels.
int censusWords(int windowSize, int channels);

}  // namespace quarvel
