// The CUDA entries of the correlation passes for one pixel type, by channel count. Included
// inside a namespace that names pixel_t, after image_zncc.cl.
template <int CN>
__global__ void calcZNCC(const pixel_t* image0,
                         const pixel_t* image10,
                         const uchar* mask10,
                         float* zncc10,
                         float* alpha_,
                         float* beta_,
                         float* gamma_,
                         int width,
                         int height,
                         int offset) {
    calcZNCC_body(
        image0, image10, mask10, zncc10, alpha_, beta_, gamma_, width, height, offset, CN);
}

template <int CN>
__global__ void calcDZNCC(const pixel_t* image0,
                          const pixel_t* image10,
                          const uchar* mask10,
                          const float* zncc10,
                          const float* alpha_,
                          const float* beta_,
                          const float* gamma_,
                          float* dzncc10,
                          float* dzncc10_weight,
                          int width,
                          int height,
                          int offset) {
    calcDZNCC_body(image0,
                   image10,
                   mask10,
                   zncc10,
                   alpha_,
                   beta_,
                   gamma_,
                   dzncc10,
                   dzncc10_weight,
                   width,
                   height,
                   offset,
                   CN);
}
