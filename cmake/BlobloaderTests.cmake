# blobloader_add_gtests: every *_test.cpp of the calling folder becomes one
# GoogleTest executable whose cases CTest discovers.
#   LINK libs...         libraries to link (besides the warning flags)
#   PREFIX p             target name prefix (default: none)
#   TIMEOUT s            per-case timeout (default 300)
#   LABELS l...          labels of every case
#   DEPENDS targets...   targets to build first (e.g. the program under test)
#   DEFINITIONS defs...  private compile definitions
#   PROPERTIES p v...    further CTest properties of every case
# A variable <name>_PROPERTIES (name = the file name without .cpp) set by
# the caller adds CTest properties to that executable's cases only.
function(blobloader_add_gtests)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "PREFIX;TIMEOUT"
                        "LINK;LABELS;DEPENDS;DEFINITIONS;PROPERTIES")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(common TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(JOIN ARG_LABELS "\\;" labels)
    list(APPEND common LABELS ${labels})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    set(target ${ARG_PREFIX}${name})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE ${ARG_LINK} blobloader_warnings)
    if(ARG_DEFINITIONS)
      target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
    endif()
    if(ARG_DEPENDS)
      add_dependencies(${target} ${ARG_DEPENDS})
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
      PROPERTIES ${common} ${ARG_PROPERTIES} ${${name}_PROPERTIES})
  endforeach()
endfunction()
