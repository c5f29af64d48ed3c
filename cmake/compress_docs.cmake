# Run by cpack before it builds the Debian package: Debian ships manual pages and changelogs compressed with gzip.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/quillfort/changelog")
foreach(page ${pages})
  # -n leaves the name and the time out of the header, so equal pages give equal files.
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${page}")
  endif()
endforeach()
