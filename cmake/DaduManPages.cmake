# The manual pages: doc/man/NAME.SECTION.md, Markdown a person edits, made
# into roff by go-md2man and gzip'd at build time, installed into
# share/man/manSECTION. The build stops when the converter is missing.
find_program(DADU_GO_MD2MAN go-md2man)
if(NOT DADU_GO_MD2MAN)
  message(FATAL_ERROR
    "go-md2man is needed to build the manual pages (doc/man): install the Debian "
    "package go-md2man, or run scripts/install-deps.sh, which installs it.")
endif()
find_program(DADU_GZIP gzip REQUIRED)

file(GLOB _dadu_man_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/man/*.md)
set(_dadu_man_pages)
foreach(_source IN LISTS _dadu_man_sources)
  get_filename_component(_page ${_source} NAME_WLE)          # dadudazav.8
  string(REGEX MATCH "[0-9]$" _section ${_page})
  set(_md ${PROJECT_BINARY_DIR}/man/${_page}.md)
  set(_roff ${PROJECT_BINARY_DIR}/man/${_page})
  # The version in the page's title line comes from the project.
  configure_file(${_source} ${_md} @ONLY)
  # gzip -n: no name or time stamp in the archive, so a rebuild is identical.
  add_custom_command(OUTPUT ${_roff}.gz
    COMMAND ${DADU_GO_MD2MAN} -in ${_md} -out ${_roff}
    COMMAND ${DADU_GZIP} -9nf ${_roff}
    DEPENDS ${_md}
    COMMENT "Manual page ${_page}"
    VERBATIM)
  list(APPEND _dadu_man_pages ${_roff}.gz)
  install(FILES ${_roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
endforeach()
add_custom_target(dadudazav-man ALL DEPENDS ${_dadu_man_pages})
