// Sets elements [offset, n) of a buffer, one per work item, to one value. The program is built
// once per element type; the prelude names pixel_t and FILL_MEMORY_KERNEL.

__kernel void FILL_MEMORY_KERNEL(__global pixel_t* data, pixel_t value, int offset, int n) {
    const int x = (int)(get_global_id(0) + (size_t)offset);
    if (x >= n) return;
    data[x] = value;
}
