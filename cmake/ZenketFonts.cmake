# The Oswald family comes from its npm package, pinned in assets/fonts/package.json and
# package-lock.json. It is installed into the build tree at configure time and embedded
# as binary data; the font files themselves are never committed.

set(ZENKET_FONT_PACKAGE_DIR "${CMAKE_BINARY_DIR}/fonts")
set(ZENKET_OSWALD_DIR "${ZENKET_FONT_PACKAGE_DIR}/node_modules/@expo-google-fonts/oswald")
set(ZENKET_FONT_FILES
    "${ZENKET_OSWALD_DIR}/300Light/Oswald_300Light.ttf"
    "${ZENKET_OSWALD_DIR}/400Regular/Oswald_400Regular.ttf"
    "${ZENKET_OSWALD_DIR}/700Bold/Oswald_700Bold.ttf")

set(_zenket_fonts_present TRUE)
foreach(_font IN LISTS ZENKET_FONT_FILES)
    if(NOT EXISTS "${_font}")
        set(_zenket_fonts_present FALSE)
    endif()
endforeach()

if(NOT _zenket_fonts_present)
    find_program(ZENKET_NPM npm REQUIRED)
    file(COPY "${CMAKE_SOURCE_DIR}/assets/fonts/package.json"
              "${CMAKE_SOURCE_DIR}/assets/fonts/package-lock.json"
         DESTINATION "${ZENKET_FONT_PACKAGE_DIR}")
    message(STATUS "Installing the Oswald font package")
    execute_process(
        COMMAND "${ZENKET_NPM}" ci --no-audit --no-fund --ignore-scripts --loglevel=error
        WORKING_DIRECTORY "${ZENKET_FONT_PACKAGE_DIR}"
        RESULT_VARIABLE _npm_result)
    if(NOT _npm_result EQUAL 0)
        message(FATAL_ERROR "Could not install the font package (npm ci failed: ${_npm_result})")
    endif()
    foreach(_font IN LISTS ZENKET_FONT_FILES)
        if(NOT EXISTS "${_font}")
            message(FATAL_ERROR "Font missing after install: ${_font}")
        endif()
    endforeach()
endif()
