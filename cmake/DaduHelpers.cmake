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

# One static library per source folder: every .cpp directly in the folder.
function(dadu_add_library target)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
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
