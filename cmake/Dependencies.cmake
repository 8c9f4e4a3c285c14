# Every third-party dependency comes from the distribution's packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(JUCE 7.0.5 CONFIG REQUIRED)

pkg_check_modules(KDEPS REQUIRED IMPORTED_TARGET
  alsa freetype2 fontconfig libcurl
  flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib
  rubberband fftw3f samplerate eigen3)

# FFTW's planner is one for the whole process; its threads library makes it
# take a lock of its own, as the analyses and the separation's STFT, which
# plan on threads of their own, both need.
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
find_library(FFTW3F_THREADS_LIBRARY fftw3f_threads REQUIRED)
add_library(kestrolin_fftw INTERFACE)
target_link_libraries(kestrolin_fftw INTERFACE ${FFTW3F_THREADS_LIBRARY} PkgConfig::FFTW3F)

find_path(LAME_INCLUDE_DIR lame/lame.h REQUIRED)
find_library(LAME_LIBRARY mp3lame REQUIRED)
find_path(NLOHMANN_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
find_path(ABLETON_LINK_INCLUDE_DIR ableton/Link.hpp REQUIRED)
# Link's headers state no version; the distribution's package does
# ("3.0.6+dfsg-4": the upstream part, without epoch or packaging suffix).
execute_process(COMMAND dpkg-query -W -f=\${Version} ableton-link-dev
                OUTPUT_VARIABLE ABLETON_LINK_PACKAGE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
string(REGEX REPLACE "^[0-9]+:" "" ABLETON_LINK_PACKAGE_VERSION "${ABLETON_LINK_PACKAGE_VERSION}")
string(REGEX MATCH "^[0-9]+(\\.[0-9]+)*" ABLETON_LINK_VERSION "${ABLETON_LINK_PACKAGE_VERSION}")
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)

# JUCE's modules are interface libraries whose sources compile into every
# target that links them; compile them exactly once here and let every other
# target link this one library.
add_library(kestrolin_juce STATIC)
target_link_libraries(kestrolin_juce
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
    juce::juce_audio_basics juce::juce_audio_devices juce::juce_audio_formats
    juce::juce_audio_processors juce::juce_audio_utils
    juce::juce_analytics juce::juce_cryptography
  PUBLIC
    juce::juce_recommended_config_flags
    PkgConfig::KDEPS ${LAME_LIBRARY} Threads::Threads ${CMAKE_DL_LIBS})
# In the AddressSanitizer build, UndefinedBehaviorSanitizer checks our code
# (with the JUCE code it inlines) but not JUCE's own module sources, which
# keep AddressSanitizer: their checks would cost as much compile time as
# address checking and the modules themselves, and they test nothing of
# ours.
if(KESTROLIN_SANITIZE AND NOT KESTROLIN_SANITIZE STREQUAL "thread")
  target_compile_options(kestrolin_juce PRIVATE -fno-sanitize=undefined)
endif()
target_compile_definitions(kestrolin_juce
  PUBLIC
    JUCE_STANDALONE_APPLICATION=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_WEB_BROWSER=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_XSHM=1
    JUCE_ALSA=1
    JUCE_JACK=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    LINK_PLATFORM_LINUX=1
  INTERFACE
    $<TARGET_PROPERTY:kestrolin_juce,COMPILE_DEFINITIONS>)
target_include_directories(kestrolin_juce
  PUBLIC ${LAME_INCLUDE_DIR} ${NLOHMANN_INCLUDE_DIR} ${ABLETON_LINK_INCLUDE_DIR} ${ASIO_INCLUDE_DIR}
  INTERFACE $<TARGET_PROPERTY:kestrolin_juce,INCLUDE_DIRECTORIES>)

# JUCE's MemoryBlock::matches hands memcmp a null pointer with a length of
# zero whenever two empty blocks meet (every juce::URL comparison compares
# their empty post data): no byte is read, so the undefined-behaviour
# sanitizer's non-null argument check is switched off for juce_core alone.
if(KESTROLIN_SANITIZE AND NOT KESTROLIN_SANITIZE STREQUAL "thread")
  set_source_files_properties("${JUCE_MODULES_DIR}/juce_core/juce_core.cpp"
    PROPERTIES COMPILE_OPTIONS -fno-sanitize=nonnull-attribute)
endif()

# The sanitizer suites never open a window: JUCE's drawing, component and
# plug-in modules are compiled without optimisation there, which takes a
# third less time than -O1, and are still instrumented. In the plain build
# the component and plug-in modules are compiled at -O1, juce_gui_basics in
# half the time -O2 takes: the program's time goes into drawing (the
# graphics module keeps -O2) and audio, not into laying out components, and
# it never runs the plug-in module's code.
if(KESTROLIN_SANITIZE)
  foreach(module IN ITEMS juce_graphics juce_gui_basics juce_gui_extra juce_audio_processors)
    set_source_files_properties("${JUCE_MODULES_DIR}/${module}/${module}.cpp" PROPERTIES COMPILE_OPTIONS -O0)
  endforeach()
else()
  foreach(module IN ITEMS juce_gui_basics juce_gui_extra juce_audio_processors)
    set_source_files_properties("${JUCE_MODULES_DIR}/${module}/${module}.cpp"
      PROPERTIES COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-O1>)
  endforeach()
endif()

# Compiler warnings for the project's own code.
add_library(kestrolin_warnings INTERFACE)
target_compile_options(kestrolin_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)

# One static library per subsystem folder; headers are included by their
# path from the repository root ("model/AudioTrack.h").
function(kestrolin_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC kestrolin_juce PRIVATE kestrolin_warnings)
  # The subsystem libraries call each other in a cycle; repeat the group on
  # the link line often enough for every program, whichever library it names.
  set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
  kestrolin_compile_fast(${name})
endfunction()
