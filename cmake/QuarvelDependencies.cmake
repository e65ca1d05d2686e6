# Every outside package is found here, once, so that each library only names the targets it links.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED)

find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets OpenGL Network PrintSupport Multimedia SerialPort Test)
find_package(Boost 1.74 REQUIRED CONFIG COMPONENTS thread system graph)

# CGAL's own FindGMP/FindMPFR read GMP_LIBRARIES/MPFR_LIBRARIES, so CGAL comes first and our
# pkg-config prefixes differ from theirs.
find_package(CGAL 5.5 REQUIRED CONFIG)
pkg_check_modules(PC_GMP REQUIRED IMPORTED_TARGET gmp gmpxx)
pkg_check_modules(PC_MPFR REQUIRED IMPORTED_TARGET mpfr)

set(BLA_VENDOR OpenBLAS)
find_package(BLAS REQUIRED)
find_package(LAPACK REQUIRED)

# SuiteSparse 5 ships neither CMake nor pkg-config files.
find_path(SUITESPARSE_INCLUDE_DIR cholmod.h PATH_SUFFIXES suitesparse REQUIRED)
set(_quarvel_ss_libs)
foreach(_lib cholmod colamd camd ccolamd amd suitesparseconfig)
    find_library(SUITESPARSE_${_lib}_LIBRARY ${_lib} REQUIRED)
    list(APPEND _quarvel_ss_libs ${SUITESPARSE_${_lib}_LIBRARY})
endforeach()
if(NOT TARGET SuiteSparse::CHOLMOD)
    add_library(SuiteSparse::CHOLMOD INTERFACE IMPORTED)
    set_target_properties(SuiteSparse::CHOLMOD PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${SUITESPARSE_INCLUDE_DIR}"
        INTERFACE_LINK_LIBRARIES "${_quarvel_ss_libs};LAPACK::LAPACK;BLAS::BLAS")
endif()

find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(libjpeg-turbo CONFIG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
pkg_check_modules(OPENJPEG REQUIRED IMPORTED_TARGET libopenjp2)
find_package(OpenEXR 3 CONFIG REQUIRED)
pkg_check_modules(SQUISH REQUIRED IMPORTED_TARGET libsquish)
find_package(SQLite3 REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(jsoncpp CONFIG REQUIRED)
pkg_check_modules(GEOGRAPHICLIB REQUIRED IMPORTED_TARGET geographiclib)
pkg_check_modules(XERCES REQUIRED IMPORTED_TARGET xerces-c)

find_library(OPENCTM_LIBRARY openctm REQUIRED)
find_path(OPENCTM_INCLUDE_DIR openctm.h REQUIRED)
if(NOT TARGET OpenCTM::OpenCTM)
    add_library(OpenCTM::OpenCTM UNKNOWN IMPORTED)
    set_target_properties(OpenCTM::OpenCTM PROPERTIES IMPORTED_LOCATION "${OPENCTM_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${OPENCTM_INCLUDE_DIR}")
endif()
find_library(HPDF_LIBRARY hpdf REQUIRED)
find_path(HPDF_INCLUDE_DIR hpdf.h REQUIRED)
if(NOT TARGET libharu::hpdf)
    add_library(libharu::hpdf UNKNOWN IMPORTED)
    set_target_properties(libharu::hpdf PROPERTIES IMPORTED_LOCATION "${HPDF_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${HPDF_INCLUDE_DIR}")
endif()
find_package(HDF5 REQUIRED COMPONENTS C)
pkg_check_modules(OSG REQUIRED IMPORTED_TARGET openscenegraph-osg openscenegraph-osgDB openthreads)
find_package(ZXing 1.4 CONFIG REQUIRED)
pkg_check_modules(SPNAV REQUIRED IMPORTED_TARGET spnav)

set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED COMPONENTS OpenGL GLX)
find_package(X11 REQUIRED)
find_package(OpenCLHeaders CONFIG REQUIRED)

find_package(GTest CONFIG REQUIRED)
find_package(benchmark CONFIG REQUIRED)
# Open3D's port of the screened Poisson kit solves the Poisson meshes (only quarvel_mesh links
# it, privately); its Python module serves the mesh benchmarks as the reference.
find_package(Open3D CONFIG REQUIRED)

# Only the bundle-adjustment benchmark links Ceres, as the reference it is measured against.
find_package(Ceres CONFIG REQUIRED)

# CUDA is optional: the kernels build when nvcc is present, everything else builds without it.
include(CheckLanguage)
option(QUARVEL_CUDA "Build the CUDA kernels when nvcc is found" ON)
set(QUARVEL_HAVE_CUDA OFF)
if(QUARVEL_CUDA)
    if(NOT CMAKE_CUDA_COMPILER AND EXISTS /usr/local/cuda/bin/nvcc)
        set(CMAKE_CUDA_COMPILER /usr/local/cuda/bin/nvcc)
    endif()
    check_language(CUDA)
    if(CMAKE_CUDA_COMPILER)
        if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
            set(CMAKE_CUDA_ARCHITECTURES 75)
        endif()
        enable_language(CUDA)
        find_package(CUDAToolkit)
        set(QUARVEL_HAVE_CUDA ON)
    endif()
endif()
message(STATUS "Quarvel: CUDA kernels ${QUARVEL_HAVE_CUDA}")
