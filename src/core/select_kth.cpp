#include "core/select_kth.h"

namespace quarvel {

// The instances the solvers use, compiled once here.
template double selectKth<double>(double*, long, long, long);
template float selectKth<float>(float*, long, long, long);
template int selectKth<int>(int*, long, long, long);

}  // namespace quarvel
