# The Debian package. In a build configured with CMAKE_INSTALL_PREFIX=/usr,
# `cpack -G DEB` writes blobloader_<version>_<arch>.deb with everything
# `cmake --install` installs (both programs, the desktop entry, the icons,
# the manual pages, the bash completion), plus the copyright file and the
# changelog that Debian wants in /usr/share/doc/blobloader.
# scripts/package.sh does all of it from a clean clone.

set(BLOBLOADER_PACKAGE_MAINTAINER
    "Blobloader maintainers <maintainers@users.noreply.c-seed-111b6457.example>"
    CACHE STRING "The Maintainer field of the Debian package: name <address>")
# Empty: no Homepage field (lintian then notes no-homepage-field, an
# information, not a warning). Set it once the project has a public page.
set(BLOBLOADER_PACKAGE_HOMEPAGE "" CACHE STRING "The Homepage field of the Debian package")

# The version is native (no Debian revision): the project makes its own
# package, so the changelog is changelog.gz, not changelog.Debian.gz. Its top
# entry must name the version being packaged.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${changelog} changelog_top LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT changelog_top MATCHES "^${PROJECT_NAME} \\(${version_pattern}\\) ")
  message(FATAL_ERROR "packaging/changelog: the top entry is \"${changelog_top}\"; "
                      "add an entry for version ${PROJECT_VERSION}")
endif()

# gzip -9n: maximal compression and no name or time stamp in the header, as
# lintian wants (changelog-not-compressed-with-max-compression,
# package-contains-timestamped-gzip).
find_program(BLOBLOADER_GZIP gzip REQUIRED)
set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E copy ${changelog} ${PROJECT_BINARY_DIR}/packaging/changelog
  COMMAND ${BLOBLOADER_GZIP} -9nf ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${changelog}
  COMMENT "Compressing the package changelog"
  VERBATIM)
add_custom_target(blobloader-changelog ALL DEPENDS ${changelog_gz})
# The copyright file is in the machine-readable format (lintian:
# no-copyright-file when missing).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What lintian is told to accept, each with the reason beside it.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PROJECT_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "load a directory tree into one SQLite database")
set(CPACK_PACKAGE_DESCRIPTION
    "Blobloader reads every regular file under a directory and stores each one as a
row of the table Resources in a new SQLite database: its path, its size as
text and its complete contents as a BLOB, inserted in large transactions.
.
The package holds two programs on one import engine: the dialog blobloader
(Qt 6) and the command-line program blobloader-cli for scripts and headless
machines, with manual pages and bash completion.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BLOBLOADER_PACKAGE_MAINTAINER}")
if(BLOBLOADER_PACKAGE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BLOBLOADER_PACKAGE_HOMEPAGE}")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from the libraries the programs link, by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Stripped programs (lintian: unstripped-binary-or-object). A plain strip
# keeps the .comment section (the compiler's version string), which lintian
# notes as binary-has-unneeded-section, an information only.
set(CPACK_STRIP_FILES ON)
# Control files 0644, and directories 0755 whatever the umask of the build
# (lintian: control-file-has-bad-permissions, non-standard-dir-perm).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
