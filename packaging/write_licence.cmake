# Writes the licence agreement that `qwk3 -license` prints, without the blank lines before it.
# Run as: cmake -DCLIENT=<qwk3> -DOUT=<file> -P write_licence.cmake
execute_process(COMMAND ${CLIENT} -license OUTPUT_VARIABLE text RESULT_VARIABLE result INPUT_FILE /dev/null)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${CLIENT} -license failed: ${result}")
endif()
string(STRIP "${text}" text)
file(WRITE ${OUT} "${text}\n")
