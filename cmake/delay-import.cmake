# Makes a delay-load import library for a system DLL from the toolchain's own
# import library: every function it names, resolved by the DLL's loading at
# the first call instead of at the program's start.
#   cmake -DNM=... -DDLLTOOL=... -DOBJCOPY=... -DIMPORT_LIBRARY=libuser32.a
#         -DDLL=USER32.dll -DOUTPUT=libuser32-delay.a -DAT_LEAST=100 -P delay-import.cmake
# AT_LEAST: the fewest functions the library can name (fewer: nm read it wrong).
execute_process(COMMAND ${NM} ${IMPORT_LIBRARY} OUTPUT_VARIABLE symbols ERROR_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
# A function's thunk is a text symbol with the C prefix "_", stdcall
# functions with their "@bytes" suffix (dlltool's -k drops it from the
# name the DLL is asked for). Data exports have no thunk: they stay out.
string(REGEX MATCHALL "[0-9a-f]+ T _[A-Za-z0-9_@?$]+" thunks "${symbols}")
list(REMOVE_DUPLICATES thunks)
set(definitions "LIBRARY ${DLL}\nEXPORTS\n")
set(direct_calls "")
foreach(thunk IN LISTS thunks)
  string(REGEX REPLACE "^[0-9a-f]+ T _" "" name "${thunk}")
  string(APPEND definitions "${name}\n")
  string(APPEND direct_calls "_${name}\n")
endforeach()
list(LENGTH thunks count)
if(count LESS AT_LEAST)
  message(FATAL_ERROR "${IMPORT_LIBRARY}: only ${count} functions found")
endif()
file(WRITE ${OUTPUT}.def "${definitions}")
execute_process(COMMAND ${DLLTOOL} -k -d ${OUTPUT}.def -y ${OUTPUT} -D ${DLL}
                COMMAND_ERROR_IS_FATAL ANY)
# dlltool puts each function's loading stub in the .text of the member that
# also defines its direct-call symbol (_Name@N), and ld drops the .text of
# an import member whose direct-call symbol nobody references: calls through
# __imp_ (all of windows.h's) then jump to address 0. Without that symbol
# ld keeps the stub. A direct call (windows.h makes none) would bind to the
# ordinary import library instead, and the panel would import the DLL again.
file(WRITE ${OUTPUT}.direct "${direct_calls}")
execute_process(COMMAND ${OBJCOPY} --strip-symbols=${OUTPUT}.direct ${OUTPUT}
                COMMAND_ERROR_IS_FATAL ANY)
