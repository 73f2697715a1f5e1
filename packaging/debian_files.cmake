# Run by CPack on the staged tree of the package, before it is packed: what dh_strip,
# dh_compress and dh_installdocs would add. The programs, already stripped of their symbols,
# lose the sections only the build needed (.comment, .note); the manual pages and the changelog
# are compressed with gzip -9n (no name or time stamp in the file, so the package is the same from
# one build to the next); the copyright file and the changelog go to /usr/share/doc/<package>/.
# A package of a static viewpost is refused: Debian wants programs that take the C library's
# fixes from its package.
if(CPACK_VIEWPOST_STATIC)
  message(FATAL_ERROR "viewpost is linked statically in this build: a package is made from one "
                      "configured with -DVIEWPOST_STATIC=OFF (scripts/package)")
endif()
find_program(gzip gzip REQUIRED)
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${CPACK_PACKAGING_INSTALL_PREFIX}")
file(GLOB programs "${staged}/${CPACK_VIEWPOST_BINDIR}/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND ${CPACK_VIEWPOST_STRIP} --remove-section=.comment
                          --remove-section=.note "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(GLOB_RECURSE staged_pages "${staged}/${CPACK_VIEWPOST_MANDIR}/*")
set(docdir "${staged}/${CPACK_VIEWPOST_DOCDIR}")
file(MAKE_DIRECTORY "${docdir}")
file(COPY ${CPACK_VIEWPOST_DOCUMENTS} DESTINATION "${docdir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(file IN LISTS staged_pages ITEMS "${docdir}/changelog")
  if(NOT file MATCHES "\\.gz$")
    execute_process(COMMAND ${gzip} -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
