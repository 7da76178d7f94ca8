# SPDX-License-Identifier: MIT
# The Debian packages. In a build configured with CMAKE_INSTALL_PREFIX=/usr,
# `cpack -G DEB` writes one package per install component:
# - blobloader-cli_<version>_<arch>.deb (component cli): the command-line
#   program, its manual page, the bash and zsh completions, the README and
#   the description of the stored format; no Qt library;
# - blobloader_<version>_<arch>.deb (component dialog): the dialog, its
#   manual page, the desktop entry, the icons and the AppStream metainfo.
#   It needs nothing of blobloader-cli, and suggests it.
# Each gets the copyright file, the changelog and its lintian overrides in
# its own folders, as Debian wants. scripts/package.sh does all of it from a
# clean clone; scripts/check-package.sh checks both packages.

set(BLOBLOADER_PACKAGE_MAINTAINER
    "Blobloader maintainers <maintainers@users.noreply.c-seed-111b6457.example>"
    CACHE STRING "The Maintainer field of the Debian packages: name <address>")
# Empty: no Homepage field (lintian then notes no-homepage-field, an
# information, not a warning). Set it once the project has a public page.
set(BLOBLOADER_PACKAGE_HOMEPAGE "" CACHE STRING "The Homepage field of the Debian packages")
# Software centres show screenshots from URLs only. Empty: the metainfo names
# none. Set it to the public folder that holds docs/screenshot*.png.
set(BLOBLOADER_SCREENSHOT_URL "" CACHE STRING
    "The public URL of the folder with the screenshots, for the AppStream metainfo")

# The version is native (no Debian revision): the project makes its own
# packages, so the changelog is changelog.gz, not changelog.Debian.gz. Its top
# entry must name the version being packaged; its date is the release's.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${changelog} changelog_top LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT changelog_top MATCHES "^${PROJECT_NAME} \\(${version_pattern}\\) ")
  message(FATAL_ERROR "packaging/changelog: the top entry is \"${changelog_top}\"; "
                      "add an entry for version ${PROJECT_VERSION}")
endif()
file(STRINGS ${changelog} changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT changelog_trailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog: no date in \"${changelog_trailer}\"")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
string(LENGTH "${day}" day_length)
if(day_length EQUAL 1)
  set(day 0${day})
endif()
if(month LESS 10)
  set(month 0${month})
endif()
set(BLOBLOADER_RELEASE_DATE ${year}-${month}-${day})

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

# Installs into component the files every Debian package has in its own
# folders: the copyright file (machine-readable, MIT), the changelog and what
# lintian is told to accept (packaging/<package>.lintian-overrides, each with
# the reason beside it).
function(blobloader_package_files component package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${package}.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package}
          COMPONENT ${component})
endfunction()

blobloader_package_files(cli blobloader-cli)
# The manual's other half: the README and the description of the database.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/format.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/blobloader-cli COMPONENT cli)
set(components cli)

if(TARGET blobloader)
  blobloader_package_files(dialog blobloader)
  set(BLOBLOADER_METAINFO_URLS "")
  if(BLOBLOADER_PACKAGE_HOMEPAGE)
    string(APPEND BLOBLOADER_METAINFO_URLS
           "\n  <url type=\"homepage\">${BLOBLOADER_PACKAGE_HOMEPAGE}</url>")
  endif()
  if(BLOBLOADER_SCREENSHOT_URL)
    string(APPEND BLOBLOADER_METAINFO_URLS "
  <screenshots>
    <screenshot type=\"default\">
      <caption>The dialog after importing a small tree</caption>
      <image>${BLOBLOADER_SCREENSHOT_URL}/screenshot.png</image>
    </screenshot>
    <screenshot>
      <caption>An import running, with its progress bar</caption>
      <image>${BLOBLOADER_SCREENSHOT_URL}/screenshot-running.png</image>
    </screenshot>
    <screenshot>
      <caption>The contents of a database, filtered, previewing a picture</caption>
      <image>${BLOBLOADER_SCREENSHOT_URL}/screenshot-contents.png</image>
    </screenshot>
  </screenshots>")
  endif()
  set(metainfo ${PROJECT_BINARY_DIR}/packaging/org.example.blobloader.metainfo.xml)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/org.example.blobloader.metainfo.xml.in
                 ${metainfo} @ONLY)
  install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT dialog)
  list(APPEND components dialog)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The summary is each package's own (the first line of its description).
# CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY before every component's
# description unless it is CPack's default text, which is set here for that
# reason only (it appears in no package).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_CLI_PACKAGE_NAME blobloader-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "load a directory tree into one SQLite database (command line)
Blobloader reads every regular file under a directory and stores each one as a
row of the table Resources in a new SQLite database: its path, its size as
text and its complete contents as a BLOB, inserted in large transactions.
.
This package holds the command-line program blobloader-cli for scripts and
headless machines: import, update in place, list, extract, verify and a
read-only mount of a database as a folder, with its manual page, bash and
zsh completion and the description of the stored format. It needs no
graphical libraries.")
# fusermount3, for mounts by users other than root and for umount.
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS fuse3)
set(CPACK_DEBIAN_DIALOG_PACKAGE_NAME blobloader)
set(CPACK_DEBIAN_DIALOG_DESCRIPTION
    "load a directory tree into one SQLite database (Qt dialog)
Blobloader reads every regular file under a directory and stores each one as a
row of the table Resources in a new SQLite database: its path, its size as
text and its complete contents as a BLOB, inserted in large transactions.
.
This package holds the desktop program blobloader, a Qt 6 dialog with a
progress bar, a cancel that keeps the committed rows, and a window that
browses, previews, extracts and checks the contents of a database.")
# The dialog carries its own engine; the command-line program is a
# suggestion, not a need.
set(CPACK_DEBIAN_DIALOG_PACKAGE_SUGGESTS blobloader-cli)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BLOBLOADER_PACKAGE_MAINTAINER}")
if(BLOBLOADER_PACKAGE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BLOBLOADER_PACKAGE_HOMEPAGE}")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from the libraries each package's programs link, by dpkg-shlibdeps.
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
