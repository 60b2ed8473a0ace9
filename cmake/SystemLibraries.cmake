# Debian's JUCE ships without the bundled codec and image libraries, so the
# system ones are linked instead.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLOVERN_CODECS REQUIRED IMPORTED_TARGET
    zlib libpng libjpeg flac vorbis vorbisenc vorbisfile ogg)

add_library(plovern_system_codecs INTERFACE)
add_library(plovern::system_codecs ALIAS plovern_system_codecs)
target_link_libraries(plovern_system_codecs INTERFACE PkgConfig::PLOVERN_CODECS)
