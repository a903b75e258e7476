# Toolchain of the x86 (32-bit) variant: the host's gcc with -m32 (Debian's g++-multilib)
# against the i386 libraries of Debian's multiarch (unixODBC, libsodium, SQLite, GoogleTest).
# Loaded by the top-level CMakeLists.txt when KVN_X86 is on; usable on its own as well.
# SSE2 arithmetic as the x86 builds of other compilers use it: the x87 unit's 80-bit
# intermediates would round doubles differently from the x86-64 builds.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# pkg-config would otherwise answer with the native (x86-64) .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
