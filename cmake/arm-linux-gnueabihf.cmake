# Cross-compiling for 32-bit ARM Linux with glibc (Debian armhf) from a Debian root that has
# the arm-linux-gnueabihf cross compiler and the :armhf development packages installed
# (multi-arch: libraries in /usr/lib/arm-linux-gnueabihf, headers shared under /usr/include).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC notes on every std::format call that the ARM calling convention for such arguments
# changed in GCC 9.1; nothing here links against code built by an older compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

set(PKG_CONFIG_EXECUTABLE arm-linux-gnueabihf-pkg-config CACHE FILEPATH "pkg-config for armhf")

# The armhf interpreter cannot run here, so FindPython is told what it would have answered:
# the extension suffix and the headers (pyconfig.h for armhf is picked by the multi-arch
# wrapper in /usr/include/python3.14). A module links against no libpython on Linux.
set(Python_SOABI cpython-314-arm-linux-gnueabihf CACHE STRING "extension suffix of the armhf interpreter")
set(Python_INCLUDE_DIR /usr/include/python3.14 CACHE PATH "CPython headers")
