# The Oswald family comes from its npm package, pinned in assets/fonts/package.json and
# package-lock.json, and is embedded as binary data; the font files are never committed.
#
# The package is installed once per lock file into a shared folder named after the lock
# file's hash, so every build tree and every clone on the machine reuses one install, the
# registry is asked only when the lock changes, and a changed lock installs afresh.

set(_zenket_default_font_cache "$ENV{XDG_CACHE_HOME}")
if(NOT _zenket_default_font_cache)
    set(_zenket_default_font_cache "$ENV{HOME}/.cache")
endif()
set(ZENKET_FONT_CACHE_DIR "${_zenket_default_font_cache}/zenket-fonts" CACHE PATH
    "Shared folder holding one install of the font package per lock-file hash")

set(_zenket_font_lock "${CMAKE_SOURCE_DIR}/assets/fonts/package-lock.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_zenket_font_lock}")
file(SHA256 "${_zenket_font_lock}" _zenket_lock_hash)
string(SUBSTRING "${_zenket_lock_hash}" 0 16 _zenket_lock_hash)

set(ZENKET_FONT_PACKAGE_DIR "${ZENKET_FONT_CACHE_DIR}/${_zenket_lock_hash}")
set(ZENKET_OSWALD_DIR "${ZENKET_FONT_PACKAGE_DIR}/node_modules/@expo-google-fonts/oswald")
set(ZENKET_FONT_FILES
    "${ZENKET_OSWALD_DIR}/300Light/Oswald_300Light.ttf"
    "${ZENKET_OSWALD_DIR}/400Regular/Oswald_400Regular.ttf"
    "${ZENKET_OSWALD_DIR}/700Bold/Oswald_700Bold.ttf")

function(_zenket_fonts_present result)
    set(present TRUE)
    foreach(font IN LISTS ZENKET_FONT_FILES)
        if(NOT EXISTS "${font}")
            set(present FALSE)
        endif()
    endforeach()
    set(${result} ${present} PARENT_SCOPE)
endfunction()

_zenket_fonts_present(_zenket_fonts_ready)
if(NOT _zenket_fonts_ready)
    # Several trees may configure at once: one installs while the others wait, and the
    # install lands under its final name only when complete (a rename), so a half-finished
    # install is never taken for a finished one.
    file(MAKE_DIRECTORY "${ZENKET_FONT_CACHE_DIR}")
    file(LOCK "${ZENKET_FONT_CACHE_DIR}/${_zenket_lock_hash}.lock" GUARD FILE TIMEOUT 900
         RESULT_VARIABLE _zenket_lock_result)
    if(NOT _zenket_lock_result EQUAL 0)
        message(FATAL_ERROR "Could not lock the font cache ${ZENKET_FONT_CACHE_DIR}: ${_zenket_lock_result}")
    endif()
    _zenket_fonts_present(_zenket_fonts_ready)
    if(NOT _zenket_fonts_ready)
        find_program(ZENKET_NPM npm REQUIRED)
        set(_zenket_staging "${ZENKET_FONT_CACHE_DIR}/${_zenket_lock_hash}.partial")
        file(REMOVE_RECURSE "${_zenket_staging}" "${ZENKET_FONT_PACKAGE_DIR}")
        file(COPY "${CMAKE_SOURCE_DIR}/assets/fonts/package.json" "${_zenket_font_lock}"
             DESTINATION "${_zenket_staging}")
        message(STATUS "Installing the Oswald font package into ${ZENKET_FONT_PACKAGE_DIR}")
        # --prefer-offline takes packages from npm's own cache without asking the registry,
        # so an install the machine has made before needs no network at all.
        execute_process(
            COMMAND "${ZENKET_NPM}" ci --prefer-offline --no-audit --no-fund --ignore-scripts --loglevel=error
            WORKING_DIRECTORY "${_zenket_staging}"
            RESULT_VARIABLE _npm_result)
        if(NOT _npm_result EQUAL 0)
            file(REMOVE_RECURSE "${_zenket_staging}")
            message(FATAL_ERROR "Could not install the font package (npm ci failed: ${_npm_result})")
        endif()
        file(RENAME "${_zenket_staging}" "${ZENKET_FONT_PACKAGE_DIR}")
        _zenket_fonts_present(_zenket_fonts_ready)
        if(NOT _zenket_fonts_ready)
            message(FATAL_ERROR "Font files missing after installing into ${ZENKET_FONT_PACKAGE_DIR}")
        endif()
    endif()
    file(LOCK "${ZENKET_FONT_CACHE_DIR}/${_zenket_lock_hash}.lock" RELEASE)
endif()
