# cmake -DOBJDUMP=<objdump> -DEXE=<program.exe> -DFORTIFIED=ON|OFF [-DGUI=ON] -P CheckPeHardening.cmake
# Fails unless the Windows program <program.exe> may be loaded at a random address (DYNAMIC_BASE) with
# high-entropy addresses (HIGH_ENTROPY_VA), keeps its data from running (NX_COMPAT), uses the stack
# protector, and, with FORTIFIED, calls at least one checked C library function; with GUI, unless it is
# a window program (no console of its own).
function(dump out)
  execute_process(COMMAND ${OBJDUMP} ${ARGN} ${EXE} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} ${ARGN} ${EXE} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

dump(headers -p)
foreach(flag DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT)
  if(NOT headers MATCHES "[\n\t ]${flag}[\n\r]")
    message(FATAL_ERROR "${EXE}: DllCharacteristics lack ${flag}")
  endif()
endforeach()
if(GUI AND NOT headers MATCHES "Subsystem[\t ]+0*2[\t ]")
  message(FATAL_ERROR "${EXE}: not a window program (link with -mwindows)")
endif()
dump(symbols -t)
if(NOT symbols MATCHES "__stack_chk_fail")
  message(FATAL_ERROR "${EXE}: no stack protector (-fstack-protector-strong)")
endif()
if(FORTIFIED AND NOT symbols MATCHES "__[a-z_]+_chk[\n\r]")
  message(FATAL_ERROR "${EXE}: no fortified C library call (-D_FORTIFY_SOURCE=2)")
endif()
message(STATUS "${EXE}: DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT, stack protector, fortified: ${FORTIFIED}")
