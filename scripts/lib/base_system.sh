# The libraries that the portable folder takes from the system: the ones every
# Linux desktop has, and which portable Linux bundles customarily leave out.
# Everything else the programs and their Qt plugins load ships in the folder.
# This is the one list: scripts/package.sh, tests/package_test.sh and
# scripts/check-portable.sh all read it.

# Library file names, as shell patterns.
BASE_SYSTEM_LIBS=(
    # The C library family and the dynamic loader.
    'ld-linux*.so*' 'libc.so.*' 'libm.so.*' 'libdl.so.*' 'libpthread.so.*' 'librt.so.*' 'libresolv.so.*'
    # OpenGL through the system's driver (libGLdispatch is the dispatcher
    # that libGL, libEGL, libGLX and libOpenGL share).
    'libGL.so.*' 'libEGL.so.*' 'libGLX.so.*' 'libOpenGL.so.*' 'libGLdispatch.so.*' 'libdrm.so.*' 'libgbm.so.*'
    # The X11 client library and the core of xcb (not its extensions).
    'libX11.so.*' 'libxcb.so.*'
    # Fonts: fontconfig, FreeType and the XML parser fontconfig reads with.
    'libfontconfig.so.*' 'libfreetype.so.*' 'libexpat.so.*'
    'libz.so.*'
)

# The Debian 12 packages that hold exactly those libraries: all that the
# minimal system of scripts/check-portable.sh gets before the folder runs.
BASE_SYSTEM_PACKAGES=(
    libc6
    libgl1 libegl1 libglx0 libopengl0 libglvnd0 libdrm2 libgbm1
    libx11-6 libxcb1
    libfontconfig1 libfreetype6 libexpat1
    zlib1g
)

# Whether the library file named (or found at) $1 comes from the system.
base_system() {
    local name pattern
    name=$(basename "$1")
    for pattern in "${BASE_SYSTEM_LIBS[@]}"; do
        # shellcheck disable=SC2053  # a pattern on purpose
        [[ $name == $pattern ]] && return 0
    done
    return 1
}
