// Ends the OpenCL C part of a CUDA source: the host code after it sees plain CUDA again.
#undef __kernel
#undef __global
#undef __constant
#undef __local
#undef STEREO_FN
#undef LOCAL_MEM
#undef LOCAL_PARAM
#undef LOCAL_BIND
