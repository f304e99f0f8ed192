# Where the programs' icons are drawn (desktop/) and in which sizes: the layout a package installs
# under /usr/share/icons, build/icons/hicolor/<N>x<N>/apps/<program>.png.
set(KIT_ICON_SIZES 16 22 24 32 48 64 128 256)
set(KIT_ICON_DIR ${PROJECT_BINARY_DIR}/icons)
# The programs' menu entries.
set(KIT_DESKTOP_DIR ${PROJECT_SOURCE_DIR}/desktop)
