# Helpers that give every library, test and benchmark the same settings.
set(QUARVEL_WARNINGS -Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual -Wmissing-declarations)

function(quarvel_target_settings target)
    target_compile_features(${target} PUBLIC cxx_std_17)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QUARVEL_WARNINGS}>)
    if(QUARVEL_WERROR)
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
    endif()
endfunction()

# quarvel_add_library(<folder> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Makes the static library quarvel_<folder> from src/<folder>; includes are rooted at src/.
function(quarvel_add_library folder)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    set(target quarvel_${folder})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} OpenMP::OpenMP_CXX Threads::Threads
                          PRIVATE ${ARG_PRIVATE_LIBS})
    quarvel_target_settings(${target})
endfunction()

# quarvel_add_tests(<folder> SOURCES ... [LIBS ...] [GUI] [PROPERTIES <name> <value> ...])
# One GoogleTest executable per folder; CTest runs each case on its own. PROPERTIES are added to
# every case.
function(quarvel_add_tests folder)
    cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
    set(target quarvel_${folder}_tests)
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE quarvel_${folder} quarvel_test_support ${ARG_LIBS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    quarvel_target_settings(${target})
    # CTest runs many cases at once; each case gets a few OpenMP threads instead of one per core,
    # so parallel code paths are still exercised without oversubscribing the machine. Idle
    # OpenMP workers sleep instead of spinning: with many cases at once, spinning workers of one
    # case (and of libraries built on OpenMP, such as Open3D's Poisson solver) starve the others
    # and made a four-second case take forty.
    set(props ENVIRONMENT "OMP_NUM_THREADS=4" ENVIRONMENT_MODIFICATION "OMP_WAIT_POLICY=set:PASSIVE")
    # GUI cases need the X server that scripts/test starts; `ctest -L gui` selects them. They run
    # alone: under a fully loaded machine a Qt application occasionally failed to start its
    # display connection in time, and these cases take well under a second each.
    if(ARG_GUI)
        list(APPEND props LABELS gui RUN_SERIAL TRUE)
    endif()
    list(APPEND props ${ARG_PROPERTIES})
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES TIMEOUT 120 ${props})
endfunction()

# quarvel_add_benchmark(<name> SOURCES ... LIBS ...): a Google Benchmark program bench_<name>.
function(quarvel_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    set(target bench_${name})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
    quarvel_target_settings(${target})
endfunction()
