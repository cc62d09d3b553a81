# Build settings: values a packager may change without touching code.
set(KELO_VERSION "0.1.1-beta.3" CACHE STRING "Version the program reports")

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.h @ONLY)
