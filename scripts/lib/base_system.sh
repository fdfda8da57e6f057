# Libraries every desktop Linux has, which a portable folder takes from the
# system: the C library and loader, the C++ runtime, X11/xcb, OpenGL,
# fontconfig and freetype, and the few libraries those depend on.
base_system() {
    case "$(basename "$1")" in
        ld-linux*|libc.so*|libm.so*|libdl.so*|libpthread.so*|librt.so*|libresolv.so*|libutil.so*) return 0 ;;
        libstdc++.so*|libgcc_s.so*) return 0 ;;
        libX11*|libxcb*|libXau*|libXdmcp*|libXext*|libXrender*|libX*.so*) return 0 ;;
        libGL*|libEGL*|libOpenGL*|libGLX*|libGLdispatch*|libdrm*|libgbm*) return 0 ;;
        libfontconfig*|libfreetype*) return 0 ;;
        libexpat.so*|libbrotli*|libbsd.so*|libmd.so*|libpng16.so*|libz.so*) return 0 ;;
    esac
    return 1
}
