# Python modules in layers.  A module NAME has up to three rooms, each its
# own library:
#   shared-module/NAME/         korvane_module_NAME    portable logic
#   ports/zephyr/common-hal/NAME/  (inside korvane_port) logic over Zephyr
#   shared-bindings/NAME/       korvane_bindings_NAME  the Python face
# The bindings declare the common_hal_NAME_... functions in their headers;
# the module logic or the port defines them.  Every bindings library is
# collected in the global property KORVANE_BINDINGS_LIBRARIES, which the
# firmware's entry links.

# Headers of every bindings folder, for the rooms that implement them.
add_library(korvane_bindings_headers INTERFACE)
korvane_expose_folder(korvane_bindings_headers shared-bindings)
add_dependencies(korvane_bindings_headers quarn_genhdr)

# korvane_module_library(NAME [LINKS lib...]): shared-module/NAME.
function(korvane_module_library name)
    cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
    korvane_firmware_library(korvane_module_${name} shared-module/${name}
        LINKS quarn_core korvane_bindings_headers ${ARG_LINKS})
endfunction()

# korvane_bindings_library(NAME [LINKS lib...]): shared-bindings/NAME, over
# its module library when there is one and over the port.
function(korvane_bindings_library name)
    cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
    set(below)
    if(TARGET korvane_module_${name})
        list(APPEND below korvane_module_${name})
    endif()
    korvane_firmware_library(korvane_bindings_${name} shared-bindings/${name}
        LINKS quarn_core korvane_bindings_headers ${below} ${ARG_LINKS})
    set_property(GLOBAL APPEND PROPERTY KORVANE_BINDINGS_LIBRARIES korvane_bindings_${name})
endfunction()

# korvane_add_module_folders(): called from shared-module/ and
# shared-bindings/, a library for each module folder that holds sources; a
# folder with its own CMakeLists.txt says what it links.
function(korvane_add_module_folders)
    file(GLOB names LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    get_filename_component(layer ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    foreach(name ${names})
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/CMakeLists.txt)
            add_subdirectory(${name})
        elseif(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${name} AND layer STREQUAL "shared-module")
            korvane_module_library(${name})
        elseif(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${name})
            korvane_bindings_library(${name})
        endif()
    endforeach()
endfunction()
