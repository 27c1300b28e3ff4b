# Writes a program's manual page from its --help with help2man, then compresses it as Debian
# wants manual pages (gzip -9n: no name, no time stamp, so the same build makes the same bytes).
#   cmake -DPROGRAM=path -DSECTION=1 -DSUMMARY=text -DVERSION=x.y.z -DOUTPUT=page.1.gz -P ManualPage.cmake
# The program is run by its bare name, from PATH, so its usage line reads as a user types it.
foreach(argument PROGRAM SECTION SUMMARY VERSION OUTPUT)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "ManualPage.cmake needs -D${argument}=")
  endif()
endforeach()
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)

get_filename_component(program_dir "${PROGRAM}" DIRECTORY)
get_filename_component(program_name "${PROGRAM}" NAME)
set(ENV{PATH} "${program_dir}:$ENV{PATH}")
# A window program answers --help before it opens a display; none is offered.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
set(ENV{LC_ALL} C.UTF-8)

string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")
execute_process(
  COMMAND "${HELP2MAN}" --no-info "--section=${SECTION}" "--name=${SUMMARY}"
          "--version-string=${VERSION}" "--output=${page}" "${program_name}"
  RESULT_VARIABLE status
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man ${program_name}: ${status} ${errors}")
endif()
execute_process(COMMAND "${GZIP}" -9nf "${page}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${page}: ${status}")
endif()
