# Each folder of the firmware is one library that links only downward.  A
# library sees its own headers and those of the libraries it links, and no
# others: instead of one include path for the whole tree, each library gets
# an include root of its own in the build tree that holds a link to its
# folder alone, so that "py/obj.h" resolves everywhere above the core while
# "supervisor/shared/serial.h" does not resolve inside py/.

# A build made inside another (the profile-training build) shares the outer
# build's roots, so that both see every header at the same path.
if(KORVANE_OUTER_INCLUDE_ROOTS)
    set(KORVANE_INCLUDE_ROOTS ${KORVANE_OUTER_INCLUDE_ROOTS})
else()
    set(KORVANE_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots)
endif()

# korvane_expose_folder(TARGET FOLDER): the target and what links it see the
# headers of FOLDER (relative to the top of the tree) as "FOLDER/...".
function(korvane_expose_folder target folder)
    set(root ${KORVANE_INCLUDE_ROOTS}/${target})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL INTERFACE_LIBRARY)
        target_include_directories(${target} INTERFACE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()

# korvane_firmware_library(NAME FOLDER [LINKS lib...]): a static library of
# every source under FOLDER, exposing FOLDER, linking LINKS downward.
function(korvane_firmware_library name folder)
    cmake_parse_arguments(ARG "" "" "LINKS;PRIVATE_LINKS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    add_library(${name} STATIC ${sources})
    korvane_expose_folder(${name} ${folder})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
    add_dependencies(${name} quarn_genhdr)
endfunction()
