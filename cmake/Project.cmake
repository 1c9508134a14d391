# Every target of the project compiles with the same strict warnings.
add_library(vaelt_warnings INTERFACE)
target_compile_options(vaelt_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)

# __FILE__ and std::source_location name a place from the project root
# ("src/shell/setup.cpp"), whatever the checkout's path: the root goes from
# them, as the compiler is given it and as it is given relative to the build
# folder (a compiler launcher may rewrite absolute paths so). Debug info keeps
# its paths, so a debugger still finds the sources.
file(RELATIVE_PATH _vaelt_root_from_build ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "/$" "" _vaelt_root_from_build "${_vaelt_root_from_build}")
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
if(_vaelt_root_from_build)
  add_compile_options(-fmacro-prefix-map=${_vaelt_root_from_build}/=)
endif()

# The include folder of src/lib's libraries: src/lib alone, seen as "lib/", so
# that a library of the floor cannot reach the program's headers at all. The
# whole order of the layers is checked by tests/structure.
set(VAELT_LIB_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include/lib)
file(MAKE_DIRECTORY ${VAELT_LIB_INCLUDE_DIR})
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/lib ${VAELT_LIB_INCLUDE_DIR}/lib SYMBOLIC)

# Adds a library of the project: sources relative to the calling folder,
# headers included from src/ as "folder/name.hpp". Generated headers are
# included only where a folder asks for them.
function(vaelt_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(_folder MATCHES "^src/lib(/|$)")
    target_include_directories(${name} PUBLIC ${VAELT_LIB_INCLUDE_DIR})
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  endif()
  target_link_libraries(${name} PUBLIC ${arg_DEPS} PRIVATE vaelt_warnings)
endfunction()

# Adds a GoogleTest binary whose cases CTest lists one by one.
# LABELS: unit (runs under the sanitizers too), e2e (needs a display), ...
function(vaelt_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE
    ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${arg_DEPS} GTest::gtest GTest::gtest_main GTest::gmock vaelt_warnings)
  target_compile_definitions(${name} PRIVATE
    VAELT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VAELT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT arg_LABELS)
    set(arg_LABELS unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${arg_LABELS}")
endfunction()

# Adds every direct subfolder of the calling folder that has a CMakeLists.txt,
# in name order, so a new module needs no edit of its parent.
macro(vaelt_add_subdirectories)
  file(GLOB _vaelt_subdirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _vaelt_subdirs)
  foreach(_vaelt_dir IN LISTS _vaelt_subdirs)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_vaelt_dir}/CMakeLists.txt)
      add_subdirectory(${_vaelt_dir})
    endif()
  endforeach()
endmacro()

# Compiles a file's bytes into the target as
#   namespace vaelt::embedded { extern const std::string_view NAME; }
# so a text kept as a file of its own (a page script, say) ships inside the
# binary. Re-generated whenever the file changes.
function(vaelt_embed_file target input name)
  set(_out ${PROJECT_BINARY_DIR}/generated/embedded/${name}.cpp)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${_out} -DNAME=${name}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    COMMENT "Embedding ${input}")
  target_sources(${target} PRIVATE ${_out})
endfunction()

# A library made of every .cpp file directly in the calling folder.
function(vaelt_folder_library name)
  cmake_parse_arguments(arg "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _sources)
    return()
  endif()
  vaelt_library(${name} SOURCES ${_sources} DEPS ${arg_DEPS})
endfunction()

# One test binary per *_test.cpp file directly in the calling folder.
function(vaelt_folder_tests)
  cmake_parse_arguments(arg "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(_test IN LISTS _tests)
    get_filename_component(_name ${_test} NAME_WE)
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" _prefix "${_rel}")
    vaelt_test(${_prefix}_${_name} SOURCES ${_test} DEPS ${arg_DEPS} LABELS ${arg_LABELS})
  endforeach()
endfunction()

# The packaging step after the link: writes the three-character bundle WORD
# into the built program's bundle-type marker, which the updater reads to
# name the kind of installer that delivered the program ("NSS": nsis).
function(vaelt_mark_bundle target word)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND vaelt-mark-bundle $<TARGET_FILE:${target}> ${word}
    COMMENT "Writing the bundle word ${word} into ${target}"
    VERBATIM)
  add_dependencies(${target} vaelt-mark-bundle)
endfunction()
