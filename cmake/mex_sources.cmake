# read_mex_sources(<base>): each "NAME = words" line of mex_sources.mk becomes
# the CMake list NAME in the caller's scope; the files of the *_SOURCES
# lists get <base>/ in front (left relative to the top when <base> is empty).
# MEX_SOURCE_LISTS names the *_SOURCES lists.
get_filename_component(KERNELS_SOURCE_LIST ${CMAKE_CURRENT_LIST_DIR}/../mex_sources.mk ABSOLUTE)

macro(read_mex_sources base)
  file(STRINGS ${KERNELS_SOURCE_LIST} _mex_lines REGEX "^[A-Za-z_][A-Za-z0-9_]*[ \t]*=")
  set(MEX_SOURCE_LISTS)
  foreach(_mex_line IN LISTS _mex_lines)
    string(REGEX MATCH "^([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*(.*)$" _ "${_mex_line}")
    set(_mex_name ${CMAKE_MATCH_1})
    separate_arguments(_mex_words UNIX_COMMAND "${CMAKE_MATCH_2}")
    if(_mex_name MATCHES "_SOURCES$")
      list(APPEND MEX_SOURCE_LISTS ${_mex_name})
      if(NOT "${base}" STREQUAL "")
        list(TRANSFORM _mex_words PREPEND "${base}/")
      endif()
    endif()
    set(${_mex_name} ${_mex_words})
  endforeach()
endmacro()

# mex_m_file_place(<file> <var>): where a file of MEX_M_FILES goes in a
# folder of MEX files: its name, under private/ when it comes from a
# private/ folder (functions only the others beside it call).
function(mex_m_file_place file var)
  get_filename_component(name ${file} NAME)
  get_filename_component(folder ${file} DIRECTORY)
  get_filename_component(folder ${folder} NAME)
  if(folder STREQUAL "private")
    set(name private/${name})
  endif()
  set(${var} ${name} PARENT_SCOPE)
endfunction()
