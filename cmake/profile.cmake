# Release builds of the firmware are optimised with a profile of the
# interpreter at work and across libraries at link time, as release builds
# of the interpreters we compare ourselves with are.
#
# The profile comes from a second, instrumented build of `korvane` in
# <build>/profile-training, which runs the Python test programs
# (tools/profile_training.py).  Every object of this build waits for it.
# An object is compiled with the profile that was current when it was
# compiled: changing one source retrains and recompiles that source only,
# and an object whose source did not change keeps code that still matches.

option(KORVANE_PROFILE_GUIDED "Optimise release builds with a profile of the Python test programs (GCC)" ON)
option(KORVANE_LINK_TIME_OPTIMISATION "Optimise the korvane program across libraries at link time (GCC)" ON)
# Set by the outer build for the instrumented build inside it.
set(KORVANE_PROFILE_GENERATE_DIR "" CACHE PATH "Write an execution profile to this folder (used by the training build)")

set(KORVANE_OPTIMISED_RELEASE OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
        AND NOT KORVANE_SANITIZE AND NOT KORVANE_GC_STRESS)
    set(KORVANE_OPTIMISED_RELEASE ON)
endif()

set(KORVANE_PROFILE_TARGET "")
if(KORVANE_PROFILE_GENERATE_DIR)
    add_compile_options(-fprofile-generate -fprofile-update=prefer-atomic
        -fprofile-dir=${KORVANE_PROFILE_GENERATE_DIR} -fprofile-prefix-path=${CMAKE_BINARY_DIR})
    add_link_options(-fprofile-generate)
elseif(KORVANE_OPTIMISED_RELEASE AND KORVANE_PROFILE_GUIDED)
    include(ExternalProject)
    set(training_dir ${CMAKE_BINARY_DIR}/profile-training)
    set(profile_dir ${training_dir}/profile)
    # Under make, the training build joins this build's job server.
    if(CMAKE_GENERATOR MATCHES "Makefiles")
        set(training_build_command "$(MAKE)" korvane)
    else()
        set(training_build_command ${CMAKE_COMMAND} --build ${training_dir} --target korvane)
    endif()
    ExternalProject_Add(korvane_profile_build
        SOURCE_DIR ${CMAKE_SOURCE_DIR}
        BINARY_DIR ${training_dir}
        CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
            -DKORVANE_PROFILE_GUIDED=OFF -DKORVANE_LINK_TIME_OPTIMISATION=OFF
            -DKORVANE_PROFILE_GENERATE_DIR=${profile_dir}
            -DKORVANE_OUTER_INCLUDE_ROOTS=${CMAKE_BINARY_DIR}/include-roots
        BUILD_COMMAND ${training_build_command}
        BUILD_BYPRODUCTS ${training_dir}/korvane
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        STEP_TARGETS build)
    add_custom_command(
        OUTPUT ${profile_dir}/trained.stamp
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/profile_training.py
            --korvane ${training_dir}/korvane --profile ${profile_dir} ${CMAKE_SOURCE_DIR}/tests/py
        DEPENDS ${training_dir}/korvane ${CMAKE_SOURCE_DIR}/tools/profile_training.py
        COMMENT "Profiling the interpreter on the Python test programs")
    add_custom_target(korvane_profile DEPENDS ${profile_dir}/trained.stamp)
    add_dependencies(korvane_profile korvane_profile_build)
    set(KORVANE_PROFILE_TARGET korvane_profile)
    # A function the training never ran has no profile; it is optimised as
    # without one.  The training build sees headers at the same paths (it
    # shares our include roots), but generated sources lie in its own
    # folders, so their source locations differ from ours while their code
    # is the same.
    add_compile_options(-fprofile-use -fprofile-partial-training -fprofile-dir=${profile_dir}
        -fprofile-prefix-path=${CMAKE_BINARY_DIR} -Wno-missing-profile -Wno-coverage-mismatch)
endif()

# Fat objects keep ordinary code beside the link-time form, so the tests,
# the link checks and the host tools link them as usual; only `korvane`
# itself is optimised as a whole.
if(KORVANE_OPTIMISED_RELEASE AND KORVANE_LINK_TIME_OPTIMISATION AND NOT KORVANE_PROFILE_GENERATE_DIR)
    add_compile_options(-flto=auto -ffat-lto-objects)
    set(KORVANE_LINK_TIME_TARGETS korvane)
endif()

# Called at the end of the top-level list file: every target compiled here
# waits for the profile, and the whole-program targets link as a whole.
function(korvane_finish_optimised_build)
    if(KORVANE_PROFILE_TARGET)
        korvane_collect_targets(${CMAKE_SOURCE_DIR} targets)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
                add_dependencies(${target} ${KORVANE_PROFILE_TARGET})
            endif()
        endforeach()
    endif()
    foreach(target IN LISTS KORVANE_LINK_TIME_TARGETS)
        target_link_options(${target} PRIVATE -flto=auto)
    endforeach()
endfunction()

function(korvane_collect_targets dir out)
    get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        korvane_collect_targets(${subdir} below)
        list(APPEND found ${below})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()
