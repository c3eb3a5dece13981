# The manual pages, section 1: doc/<page>.1.scd, with the project's version filled in,
# turned into roff by scdoc and compressed as Debian installs them (gzip -9n: no name or
# time inside, so the same page makes the same bytes). tests/integration/test_manual_pages.py
# keeps them true to the programs' own help.
find_program(SCDOC scdoc REQUIRED)
set(QUILLON_MANUAL_PAGES)
foreach(page quillon quillon-logdump)
  configure_file(${CMAKE_SOURCE_DIR}/doc/${page}.1.scd ${CMAKE_BINARY_DIR}/man/${page}.1.scd @ONLY)
  set(roff ${CMAKE_BINARY_DIR}/man/${page}.1)
  add_custom_command(OUTPUT ${roff}.gz
    COMMAND ${SCDOC} < ${CMAKE_BINARY_DIR}/man/${page}.1.scd > ${roff}
    COMMAND gzip -9nf ${roff}
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1.scd
    COMMENT "Writing the manual page ${page}(1)")
  list(APPEND QUILLON_MANUAL_PAGES ${roff}.gz)
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${QUILLON_MANUAL_PAGES})
