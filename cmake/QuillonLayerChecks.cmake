# The layer checks (ctest LayerIncludes.* and LayerLinks.*): every layer
# depends only on the layers below it that it sees (see the layers in the
# top CMakeLists.txt: qln_layer_root, qln_layer_code).
# - Include probes, one for every pair of layers: a file that includes a
#   header of one layer, preprocessed with the include directories and
#   definitions of the other layer's own target, finds every header it
#   needs exactly when the second sees the first.
# - No source or header anywhere in the tree has an include path with a ".."
#   segment or an absolute one, nor one that reaches a layer above beside
#   itself; a unit that goes up out of its layer's include root is not
#   compiled.
# - No layer's object files leave a symbol undefined that a layer it may not
#   use defines, strongly or weakly (an upward call, or an inline function
#   or template instance of a layer above, through a declaration of its own,
#   which the include roots cannot stop).
# Each way round the checks has a planted fault (tests/layers/planted) that
# they must report.

set(QLN_LAYER_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_layers.sh)
set(QLN_PLANTED ${CMAKE_SOURCE_DIR}/tests/layers/planted)
set(QLN_PROBES ${CMAKE_BINARY_DIR}/layer-probes)
file(MAKE_DIRECTORY ${QLN_PROBES})
get_property(QLN_LAYER_NAMES GLOBAL PROPERTY QLN_LAYERS)

function(qln_layer_title out name)
  string(SUBSTRING ${name} 0 1 first)
  string(TOUPPER ${first} first)
  string(SUBSTRING ${name} 1 -1 rest)
  set(${out} ${first}${rest} PARENT_SCOPE)
endfunction()

# The include directories and definitions a layer's units are compiled
# with, as a response file for the compiler (@<file>), and the flags that
# preprocess a file with them: the includes are all the probes look at.
function(qln_layer_flags out name)
  get_property(target GLOBAL PROPERTY QLN_LAYER_TARGET_${name})
  set(file ${QLN_PROBES}/${name}.rsp)
  set(${out} -std=c++20 -E -o /dev/null -fPIC @${file} PARENT_SCOPE)
  get_property(done GLOBAL PROPERTY QLN_LAYER_FLAGS_${name})
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY QLN_LAYER_FLAGS_${name} TRUE)
  set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  set(defines "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  file(GENERATE OUTPUT ${file} CONTENT
    "$<$<BOOL:${includes}>:\"-I$<JOIN:${includes},\"\n\"-I>\"\n>$<$<BOOL:${defines}>:\"-D$<JOIN:${defines},\"\n\"-D>\"\n>")
endfunction()

# --- include probes
foreach(user IN LISTS QLN_LAYER_NAMES)
  get_property(target GLOBAL PROPERTY QLN_LAYER_TARGET_${user})
  if(NOT target)
    continue()  # a layer of headers only
  endif()
  get_property(seen GLOBAL PROPERTY QLN_LAYER_SEES_${user})
  qln_layer_flags(flags ${user})
  qln_layer_title(userTitle ${user})
  foreach(owner IN LISTS QLN_LAYER_NAMES)
    if(owner STREQUAL user)
      continue()
    endif()
    # The owner's first header, as its own layer names it.
    get_property(headers GLOBAL PROPERTY QLN_LAYER_HEADERS_${owner})
    if(NOT headers)
      continue()  # a layer without units yet
    endif()
    list(SORT headers)
    list(GET headers 0 header)
    get_filename_component(header ${header} NAME)
    get_property(prefix GLOBAL PROPERTY QLN_LAYER_PREFIX_${owner})
    if(NOT prefix STREQUAL "")
      set(header ${prefix}/${header})
    endif()
    qln_layer_title(ownerTitle ${owner})
    if(owner IN_LIST seen)
      set(name LayerIncludes.${userTitle}Sees${ownerTitle})
    else()
      set(name LayerIncludes.${userTitle}DoesNotSee${ownerTitle})
    endif()
    set(probe ${QLN_PROBES}/probe_${user}_${owner}.cpp)
    file(WRITE ${probe} "#include \"${header}\"\n")
    add_test(NAME ${name} COMMAND ${CMAKE_CXX_COMPILER} ${flags} ${probe})
    if(NOT owner IN_LIST seen)
      # Refused for the right reason: the header is not found.
      string(REPLACE "." "\\." pattern "${header}: No such file or directory")
      set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${pattern}")
    endif()
  endforeach()
endforeach()

# --- include paths
# Layers whose folder holds a layer they do not see (platform holds
# platform/gui and platform/data): their files must not reach into it.
set(closed)
foreach(outer IN LISTS QLN_LAYER_NAMES)
  get_property(outerDir GLOBAL PROPERTY QLN_LAYER_DIR_${outer})
  get_property(seen GLOBAL PROPERTY QLN_LAYER_SEES_${outer})
  foreach(inner IN LISTS QLN_LAYER_NAMES)
    get_property(innerDir GLOBAL PROPERTY QLN_LAYER_DIR_${inner})
    string(FIND "${innerDir}" "${outerDir}/" at)
    if(at EQUAL 0 AND NOT inner IN_LIST seen)
      list(APPEND closed --closed ${outerDir})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES closed)
list(REMOVE_ITEM closed "")
add_test(NAME LayerIncludes.NoIncludeLeavesTheRoots
         COMMAND bash ${QLN_LAYER_CHECK} includes ${closed} .
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(LayerIncludes.NoIncludeLeavesTheRoots PROPERTIES
  FAIL_REGULAR_EXPRESSION "relative include|absolute include|through a subfolder")

# Each planted include, reported with its file, line and text.
function(qln_planted_include name kind file line text)
  set(args includes)
  if(ARGC GREATER 5)
    list(APPEND args --closed ${ARGV5})
  endif()
  add_test(NAME LayerIncludes.${name}IsCaught
           COMMAND bash ${QLN_LAYER_CHECK} ${args} tests/layers/planted/${file}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  string(REGEX REPLACE "([.+*?()[\\^$])" "\\\\\\1" text "${text}")
  string(REPLACE "." "\\." file "${file}")
  set_tests_properties(LayerIncludes.${name}IsCaught PROPERTIES
    PASS_REGULAR_EXPRESSION "${kind}: [^\n]*${file}:${line}:${text}")
endfunction()
qln_planted_include(PlantedRelativeInclude "relative include" PlantedRelativeInclude.h 5
                    "#include \"../expressions/QlnToken.h\"")
qln_planted_include(PlantedEscapeQuoted "relative include" PlantedEscapeQuoted.cpp 5
                    "#include \"tables/../sessions/QlnFullTextWords.h\"")
qln_planted_include(PlantedEscapeAngle "relative include" PlantedEscapeAngle.cpp 4
                    "#include <tables/../sessions/QlnFullTextWords.h>")
qln_planted_include(PlantedEscapeToInterface "relative include" PlantedEscapeToInterface.cpp 4
                    "#include \"foundation/../sql/quillon.h\"")
qln_planted_include(PlantedAbsoluteInclude "absolute include" PlantedAbsoluteInclude.h 5
                    "#include \"/usr/include/stdint.h\"")
qln_planted_include(PlantedSubfolderInclude "include through a subfolder" PlantedSubfolderInclude.cpp 4
                    "#include \"gui/PlantedGui.h\"" tests/layers/planted)

# The planted escapes, preprocessed as their layer's units are: the header
# past the root is not found.
function(qln_planted_escape name layer file header)
  qln_layer_flags(flags ${layer})
  add_test(NAME LayerIncludes.${name}DoesNotBuild
           COMMAND ${CMAKE_CXX_COMPILER} ${flags} ${QLN_PLANTED}/${file})
  string(REPLACE "." "\\." pattern "${header}: No such file or directory")
  set_tests_properties(LayerIncludes.${name}DoesNotBuild PROPERTIES PASS_REGULAR_EXPRESSION "${pattern}")
endfunction()
qln_planted_escape(PlantedEscapeQuoted tables PlantedEscapeQuoted.cpp tables/../sessions/QlnFullTextWords.h)
qln_planted_escape(PlantedEscapeAngle tables PlantedEscapeAngle.cpp tables/../sessions/QlnFullTextWords.h)
qln_planted_escape(PlantedEscapeToInterface foundation PlantedEscapeToInterface.cpp foundation/../sql/quillon.h)

# --- link level
# Planted units, compiled only, never linked into the engine: a tables unit
# that declares a routine of the sessions layer and calls it, and one that
# calls an inline function that a sessions unit emits.
add_library(qln_planted_tables OBJECT ${QLN_PLANTED}/PlantedUpwardCall.cpp ${QLN_PLANTED}/PlantedUpwardInlineUser.cpp)
target_link_libraries(qln_planted_tables PRIVATE qln_tables_obj)
add_library(qln_planted_sessions OBJECT ${QLN_PLANTED}/PlantedUpwardInlineOwner.cpp)
target_link_libraries(qln_planted_sessions PRIVATE qln_sessions_obj)

set(specs)
# The planted checks look at the layers the planted units concern only: the
# tables layer, what it may use and the sessions layer (reading every
# layer's symbols, the GUI's included, is the whole check's business, done
# once by LayerLinks.OnlyDownward).
set(plantedSpecs)
get_property(plantedLayers GLOBAL PROPERTY QLN_LAYER_SEES_tables)
list(APPEND plantedLayers tables sessions)
foreach(layer IN LISTS QLN_LAYER_NAMES)
  get_property(target GLOBAL PROPERTY QLN_LAYER_TARGET_${layer})
  get_property(seen GLOBAL PROPERTY QLN_LAYER_SEES_${layer})
  string(REPLACE ";" "," seen "${seen}")
  if(layer STREQUAL "capi")
    # The engine interface: what the shared library exports; only looked up.
    set(target quillon40160)
    set(seen "*")
  endif()
  if(NOT target)
    continue()
  endif()
  get_property(type TARGET ${target} PROPERTY TYPE)
  if(type STREQUAL "OBJECT_LIBRARY")
    set(objects "$<JOIN:$<TARGET_OBJECTS:${target}>,:>")
  else()
    set(objects "$<TARGET_FILE:${target}>")
  endif()
  list(APPEND specs "${layer}=${seen}=${objects}")
  if(layer STREQUAL "tables")
    set(objects "${objects}:$<JOIN:$<TARGET_OBJECTS:qln_planted_tables>,:>")
  elseif(layer STREQUAL "sessions")
    set(objects "${objects}:$<JOIN:$<TARGET_OBJECTS:qln_planted_sessions>,:>")
  endif()
  if(layer IN_LIST plantedLayers)
    list(APPEND plantedSpecs "${layer}=${seen}=${objects}")
  endif()
endforeach()
add_test(NAME LayerLinks.OnlyDownward
         COMMAND bash ${QLN_LAYER_CHECK} links ${CMAKE_NM} ${specs})
set_tests_properties(LayerLinks.OnlyDownward PROPERTIES FAIL_REGULAR_EXPRESSION "uses layer")
add_test(NAME LayerLinks.PlantedUpwardCallIsCaught
         COMMAND bash ${QLN_LAYER_CHECK} links ${CMAKE_NM} ${plantedSpecs})
set_tests_properties(LayerLinks.PlantedUpwardCallIsCaught PROPERTIES
  PASS_REGULAR_EXPRESSION "layer tables uses layer sessions: QlnSession::ChangeFile\\(short\\)")
add_test(NAME LayerLinks.PlantedUpwardInlineIsCaught
         COMMAND bash ${QLN_LAYER_CHECK} links ${CMAKE_NM} ${plantedSpecs})
set_tests_properties(LayerLinks.PlantedUpwardInlineIsCaught PROPERTIES
  PASS_REGULAR_EXPRESSION "layer tables uses layer sessions: QlnSession::PlantedInline\\(int\\)")

