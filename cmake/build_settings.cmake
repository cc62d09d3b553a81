# Build settings: values a packager may change without touching code.
set(KELO_VERSION "0.1.1-beta.3" CACHE STRING "Version the program reports")
# The maker's update origin, set when packaging: https, no trailing "/".
set(KELO_UPDATE_SITE_ROOT "https://updates.kelo.invalid" CACHE STRING "Update site origin (https, no trailing /)")
if(NOT KELO_UPDATE_SITE_ROOT MATCHES "^https://" OR KELO_UPDATE_SITE_ROOT MATCHES "/$")
  message(FATAL_ERROR "KELO_UPDATE_SITE_ROOT must begin with \"https://\" and must not end with \"/\" "
                      "(got \"${KELO_UPDATE_SITE_ROOT}\")")
endif()

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.h @ONLY)
