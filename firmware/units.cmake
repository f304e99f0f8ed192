# The firmware's application units and their include folders, built for the device and for the host.
set(HOSTFW_UNIT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/USER/main.c
  ${CMAKE_CURRENT_LIST_DIR}/BSP/Linkmod/Linkmod.c
  ${CMAKE_CURRENT_LIST_DIR}/BSP/USART/usart.c)
set(HOSTFW_UNIT_INCLUDES
  ${CMAKE_CURRENT_LIST_DIR}/USER
  ${CMAKE_CURRENT_LIST_DIR}/BSP/Linkmod
  ${CMAKE_CURRENT_LIST_DIR}/BSP/USART
  ${CMAKE_CURRENT_LIST_DIR}/platform/include)
# Warnings the firmware is built clean against, on both back ends.
set(HOSTFW_WARNINGS -Wall -Wextra -Wshadow -Wundef -Wstrict-prototypes -Wmissing-prototypes)
