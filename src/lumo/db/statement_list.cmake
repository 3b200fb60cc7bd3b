# Writes OUT, the list of every statement of the query layer, one LUMO_STATEMENT(<Name>) line each, read
# off the "-- name: <Name> :<kind>" header that opens every statement text in SOURCES (a ;-list). Whatever
# includes the list defines LUMO_STATEMENT: the layer's list of texts, and the test that prepares each
# statement against the schema and compares it with its operation. A statement added to a source is thus
# in both by construction; one without its operation does not compile.
set(names)
foreach(source IN LISTS SOURCES)
  file(STRINGS "${source}" headers REGEX "-- name: [A-Za-z0-9]+ :[a-z]+")
  foreach(header IN LISTS headers)
    string(REGEX REPLACE ".*-- name: ([A-Za-z0-9]+) :.*" "\\1" name "${header}")
    list(APPEND names "${name}")
  endforeach()
endforeach()
list(SORT names)
set(text "// Generated from the statement headers of the query layer's sources; do not edit.\n")
foreach(name IN LISTS names)
  string(APPEND text "LUMO_STATEMENT(${name})\n")
endforeach()
# Written only when it changes, so that a rebuild recompiles nothing for an unchanged list.
file(CONFIGURE OUTPUT "${OUT}" CONTENT "${text}" @ONLY)
