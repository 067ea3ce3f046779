# Small helpers shared by every folder of the build.

# Warnings for our own code only; third-party headers come in as SYSTEM includes.
function(dadu_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Sanitizer flags apply to the whole tree (ACE and Qt stay uninstrumented).
function(dadu_configure_sanitizers)
  if(DADU_ASAN AND DADU_TSAN)
    message(FATAL_ERROR "DADU_ASAN and DADU_TSAN cannot be combined")
  endif()
  if(DADU_ASAN)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # The SQLite ODBC driver dlopen()s unixODBC's installer library for its
    # ini reads and dlclose()s it on disconnect, which leaves the library's
    # leaked ini cache without a module in LeakSanitizer's report. Loading the
    # library with the program keeps it mapped, so the narrow suppression in
    # tests/sanitizers/lsan.supp can name it.
    add_link_options(LINKER:--push-state,--no-as-needed -l:libodbcinst.so.2 LINKER:--pop-state)
  elseif(DADU_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  endif()
endfunction()

# One static library per source folder: every .cpp directly in the folder,
# less the files named after EXCLUDE. Sets DADU_LIB_SCOPE (PUBLIC, or
# INTERFACE for a folder of headers only) for the caller's further settings.
#   dadu_add_library(<target> [EXCLUDE <file>...])
function(dadu_add_library target)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_file ${ARG_EXCLUDE})
    list(REMOVE_ITEM _sources ${CMAKE_CURRENT_SOURCE_DIR}/${_file})
  endforeach()
  if(_sources)
    add_library(${target} STATIC ${_sources})
    set(_scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(_scope INTERFACE)
  endif()
  target_include_directories(${target} ${_scope} ${CMAKE_CURRENT_SOURCE_DIR})
  if(_sources)
    dadu_set_warnings(${target})
  endif()
  set(DADU_LIB_SCOPE ${_scope} PARENT_SCOPE)
endfunction()

# A program as a library plus a thin main: every .cpp of the folder but
# main.cpp goes into <library> (linked with LIBS), so tests can use the logic
# without the process; <program> is main.cpp linked with the library.
#   dadu_add_program(<library> <program> [LIBS <lib>...])
function(dadu_add_program library program)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  dadu_add_library(${library} EXCLUDE main.cpp)
  if(ARG_LIBS)
    target_link_libraries(${library} ${DADU_LIB_SCOPE} ${ARG_LIBS})
  endif()
  add_executable(${program} main.cpp)
  target_link_libraries(${program} PRIVATE ${library})
  dadu_set_warnings(${program})
endfunction()

# Adds every direct subfolder that has a CMakeLists.txt, in name order, less
# the folders named after EXCEPT.
#   dadu_add_subdirectories([EXCEPT <folder>...])
function(dadu_add_subdirectories)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB _dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _dirs)
  foreach(_dir ${_dirs})
    get_filename_component(_leaf ${_dir} NAME)
    if(IS_DIRECTORY ${_dir} AND EXISTS ${_dir}/CMakeLists.txt AND NOT _leaf IN_LIST ARG_EXCEPT)
      add_subdirectory(${_dir})
    endif()
  endforeach()
endfunction()
