# How the x86 tree's programs run here: natively where the kernel executes i386 programs,
# else under Debian's user-mode emulator (qemu-i386 from qemu-user) as CMake's
# CMAKE_CROSSCOMPILING_EMULATOR, so that CTest runs and discovers the same tests either way.
# The build itself executes no i386 program (its generators come from the native tree).
#   KVN_X86_EMULATOR=AUTO  emulate only when a tiny -m32 program does not run (default)
#   KVN_X86_EMULATOR=ON    always emulate (checks the emulated path where native works)
#   KVN_X86_EMULATOR=OFF   never emulate
# Sets KVN_X86_EMULATED, and KVN_X86_RUN (native or emulated) in the cache for scripts/test.
set(KVN_X86_EMULATOR AUTO CACHE STRING "Run the x86 tests under qemu-i386: AUTO, ON or OFF")
set_property(CACHE KVN_X86_EMULATOR PROPERTY STRINGS AUTO ON OFF)
string(TOUPPER "${KVN_X86_EMULATOR}" _kvn_emu)
if(NOT _kvn_emu MATCHES "^(AUTO|ON|OFF)$")
  message(FATAL_ERROR "KVN_X86_EMULATOR is AUTO, ON or OFF, not '${KVN_X86_EMULATOR}'")
endif()

# The probe program, built with this tree's flags (-m32) and run once, directly.
set(_kvn_probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/kvn-x86-probe)
file(WRITE ${_kvn_probe_dir}/probe.c "int main(void) { return sizeof(void*) == 4 ? 0 : 1; }\n")
try_compile(_kvn_probe_built ${_kvn_probe_dir}/build ${_kvn_probe_dir}/probe.c
            COPY_FILE ${_kvn_probe_dir}/probe OUTPUT_VARIABLE _kvn_probe_log)
if(NOT _kvn_probe_built)
  message(FATAL_ERROR "A -m32 program does not build: install g++-multilib and the i386 C library "
                      "(scripts/lib/deps.sh does).\n${_kvn_probe_log}")
endif()
execute_process(COMMAND ${_kvn_probe_dir}/probe RESULT_VARIABLE _kvn_probe_rc OUTPUT_QUIET ERROR_QUIET)

if(_kvn_emu STREQUAL "ON" OR (_kvn_emu STREQUAL "AUTO" AND NOT _kvn_probe_rc STREQUAL "0"))
  set(KVN_X86_EMULATED ON)
else()
  set(KVN_X86_EMULATED OFF)
  if(NOT _kvn_probe_rc STREQUAL "0")
    message(FATAL_ERROR "This machine does not run i386 programs (${_kvn_probe_rc}) and KVN_X86_EMULATOR is OFF: "
                        "the x86 tests could not run. Use KVN_X86_EMULATOR=AUTO (qemu-user).")
  endif()
endif()

if(KVN_X86_EMULATED)
  find_program(KVN_QEMU_I386 qemu-i386)
  if(NOT KVN_QEMU_I386)
    message(FATAL_ERROR "This machine does not run i386 programs (or KVN_X86_EMULATOR is ON) and qemu-i386 "
                        "was not found: install Debian's qemu-user (scripts/lib/deps.sh does).")
  endif()
  # -L /: the i386 loader and libraries are the machine's own multiarch ones.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KVN_QEMU_I386} -L /)
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${_kvn_probe_dir}/probe
                  RESULT_VARIABLE _kvn_emu_rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT _kvn_emu_rc STREQUAL "0")
    message(FATAL_ERROR "${KVN_QEMU_I386} -L / does not run a -m32 program (${_kvn_emu_rc})")
  endif()
  set(KVN_X86_RUN emulated CACHE INTERNAL "How the x86 tests run here")
  message(STATUS "x86 programs run under ${KVN_QEMU_I386} -L / (KVN_X86_EMULATOR=${KVN_X86_EMULATOR})")
else()
  unset(CMAKE_CROSSCOMPILING_EMULATOR)
  set(KVN_X86_RUN native CACHE INTERNAL "How the x86 tests run here")
  message(STATUS "x86 programs run natively (KVN_X86_EMULATOR=${KVN_X86_EMULATOR})")
endif()
