// Ends the refinement part of a CUDA source, after gpu/cu/opencl_c_end.cuh.
#undef REFINE_FN
#undef REFINE_NO_DEPTH
