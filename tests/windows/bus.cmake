# The bus over Windows sockets and the real hidden window, through the
# shared library's public interface.
zarn_test(test_windows_bus SOURCES ${CMAKE_CURRENT_LIST_DIR}/bus_test.cpp LIBS zarn TIMEOUT 120)
