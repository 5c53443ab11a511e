# The serial-port and socket facilities as a library of their own: plain
# C++17 without Qt, so that they build wherever a C++ compiler does, the
# Windows cross build of their tests included. The platform picks the half
# that talks to the system.
set(LINK_FACILITY_DIR ${CMAKE_CURRENT_LIST_DIR})
set(LINK_FACILITY_SOURCES
  ${LINK_FACILITY_DIR}/../text/deadline.h
  ${LINK_FACILITY_DIR}/line_buffer.cpp ${LINK_FACILITY_DIR}/line_buffer.h
  ${LINK_FACILITY_DIR}/modem_lines.h
  ${LINK_FACILITY_DIR}/name_lookup.cpp ${LINK_FACILITY_DIR}/name_lookup.h
  ${LINK_FACILITY_DIR}/rfc2217_codec.cpp ${LINK_FACILITY_DIR}/rfc2217_codec.h
  ${LINK_FACILITY_DIR}/rfc2217_confirmations.cpp ${LINK_FACILITY_DIR}/rfc2217_confirmations.h
  ${LINK_FACILITY_DIR}/rfc2217_control.cpp ${LINK_FACILITY_DIR}/rfc2217_control.h
  ${LINK_FACILITY_DIR}/rfc2217_settings.h
  ${LINK_FACILITY_DIR}/serial_line_control.cpp ${LINK_FACILITY_DIR}/serial_line_control.h
  ${LINK_FACILITY_DIR}/serial_port.h
  ${LINK_FACILITY_DIR}/serial_settings.cpp ${LINK_FACILITY_DIR}/serial_settings.h
  ${LINK_FACILITY_DIR}/system_error.cpp ${LINK_FACILITY_DIR}/system_error.h
  ${LINK_FACILITY_DIR}/tcp_settings.h
  ${LINK_FACILITY_DIR}/tcp_socket.cpp ${LINK_FACILITY_DIR}/tcp_socket.h)
if(WIN32)
  file(GLOB LINK_PLATFORM_SOURCES CONFIGURE_DEPENDS ${LINK_FACILITY_DIR}/win32/*.cpp ${LINK_FACILITY_DIR}/win32/*.h)
else()
  file(GLOB LINK_PLATFORM_SOURCES CONFIGURE_DEPENDS ${LINK_FACILITY_DIR}/posix/*.cpp ${LINK_FACILITY_DIR}/posix/*.h)
endif()
list(APPEND LINK_FACILITY_SOURCES ${LINK_PLATFORM_SOURCES})

find_package(Threads REQUIRED)
add_library(terminal_links STATIC ${LINK_FACILITY_SOURCES})
target_include_directories(terminal_links PUBLIC ${LINK_FACILITY_DIR}/..)
target_link_libraries(terminal_links PUBLIC Threads::Threads)
if(WIN32)
  # Windows 7 and later: CancelIoEx, inet_pton.
  target_compile_definitions(terminal_links PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  target_link_libraries(terminal_links PUBLIC ws2_32)
endif()
