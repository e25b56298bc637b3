# Source lists are globbed per directory so that a new unit needs no edit here:
# every .cpp directly inside a directory belongs to the target built from it.
function(qln_glob_sources out dir)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
