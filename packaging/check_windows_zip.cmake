# Makes the Windows zip, unpacks it and checks that it holds every expected file in its one
# folder, and that every library a program or library in it loads is either in the zip or a part
# of Windows itself, so the unpacked folder runs on a system with nothing else installed; that
# the licence and the notices of every library shipped are there; and that the programs carry
# their icon and version resource. The unpacked folder stays in WORK for the end-to-end test.
# cmake -DCPACK=<cpack> -DBUILD_DIR=<build> -DWORK=<folder> -DFOLDER=<zip's folder>
#       -DEXPECTED=<files inside the folder> -DOBJDUMP=<objdump> -DWINDRES=<windres>
#       -DRESOURCES=<program.exe=description;...> -DVERSION=<version> -P ...
foreach(var CPACK BUILD_DIR WORK FOLDER EXPECTED OBJDUMP WINDRES RESOURCES VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CPACK} -G ZIP -B ${WORK} WORKING_DIRECTORY ${BUILD_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}${err}")
endif()
set(zip ${WORK}/${FOLDER}.zip)
if(NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack made no ${zip}:\n${out}")
endif()
file(SIZE ${zip} size)
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${WORK})

file(GLOB_RECURSE unpacked LIST_DIRECTORIES false RELATIVE ${WORK} ${WORK}/*)
list(REMOVE_ITEM unpacked ${FOLDER}.zip)
list(FILTER unpacked EXCLUDE REGEX "^_CPack_Packages/")
list(SORT unpacked)
string(REPLACE ";" "\n  " shown "${unpacked}")
message(STATUS "${FOLDER}.zip, ${size} bytes:\n  ${shown}")

set(problems "")
foreach(file ${EXPECTED})
  if(NOT "${FOLDER}/${file}" IN_LIST unpacked)
    list(APPEND problems "missing: ${file}")
  endif()
endforeach()
foreach(file ${unpacked})
  if(NOT file MATCHES "^${FOLDER}/")
    list(APPEND problems "outside the folder: ${file}")
  endif()
endforeach()

# Libraries that every Windows has.
set(system_dlls advapi32 authz bcrypt comdlg32 crypt32 d3d11 d3d9 dwmapi dwrite dxgi gdi32 imm32
    kernel32 mpr msvcrt netapi32 winhttp ole32 oleaut32 setupapi shell32 shcore shlwapi user32 userenv
    uxtheme version winmm ws2_32 mswsock wtsapi32 iphlpapi dnsapi secur32 ncrypt winspool)
file(GLOB_RECURSE binaries LIST_DIRECTORIES false ${WORK}/${FOLDER}/*.exe ${WORK}/${FOLDER}/*.dll)
foreach(binary ${binaries})
  execute_process(COMMAND ${OBJDUMP} -p ${binary} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(APPEND problems "cannot read ${binary}")
    continue()
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
  foreach(line ${names})
    string(REGEX REPLACE "DLL Name: " "" dll "${line}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" lower)
    string(REGEX REPLACE "\\.dll$" "" base "${lower}")
    if(base IN_LIST system_dlls OR base MATCHES "^api-ms-win-")
      continue()
    endif()
    if(NOT EXISTS ${WORK}/${FOLDER}/${dll})
      get_filename_component(name ${binary} NAME)
      list(APPEND problems "${name} loads ${dll}, which is not in the zip")
    endif()
  endforeach()
endforeach()

# The licences: the project's own, and a notice naming every library of others that is shipped,
# with the texts of the licences the notices rest on.
set(folder ${WORK}/${FOLDER})
if(EXISTS ${folder}/LICENSE.txt)
  file(STRINGS ${folder}/LICENSE.txt first LIMIT_COUNT 1)
  if(NOT first STREQUAL "MIT License")
    list(APPEND problems "LICENSE.txt is not the MIT License: ${first}")
  endif()
endif()
if(EXISTS ${folder}/THIRD-PARTY-NOTICES.txt)
  file(READ ${folder}/THIRD-PARTY-NOTICES.txt notices)
  file(GLOB_RECURSE dlls LIST_DIRECTORIES false RELATIVE ${folder} ${folder}/*.dll)
  foreach(dll ${dlls})
    string(FIND "${notices}" "${dll}" at)
    if(at LESS 0)
      list(APPEND problems "THIRD-PARTY-NOTICES.txt does not name ${dll}")
    endif()
  endforeach()
  # What a shipped file's notice rests on: a licence's text or a line of its copyright record.
  foreach(need "Qt6Core.dll=GNU LESSER GENERAL PUBLIC LICENSE"
               "Qt6Core.dll=GNU GENERAL PUBLIC LICENSE" "Qt6Core.dll=Upstream-Name: qtbase"
               "libstdc++-6.dll=GCC RUNTIME LIBRARY EXCEPTION"
               "libwinpthread-1.dll=Files: mingw-w64-libraries/winpthreads/*"
               "tavrin-cli.exe=Upstream-Name: asio"
               "tavrin-cli.exe=Boost Software License - Version 1.0"
               "libmosquitto.dll=Upstream-Name: mosquitto"
               "libmosquitto.dll=Eclipse Distribution License - v 1.0")
    string(REGEX REPLACE "=.*" "" file "${need}")
    string(REGEX REPLACE "^[^=]*=" "" text "${need}")
    if(EXISTS ${folder}/${file})
      string(FIND "${notices}" "${text}" at)
      if(at LESS 0)
        list(APPEND problems "THIRD-PARTY-NOTICES.txt lacks \"${text}\" (for ${file})")
      endif()
    endif()
  endforeach()
endif()

# Each program's icon and version resource, read back from the unpacked program.
foreach(entry ${RESOURCES})
  string(REGEX REPLACE "=.*" "" program "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" description "${entry}")
  execute_process(COMMAND ${WINDRES} -i ${folder}/${program} -O rc OUTPUT_VARIABLE rc
                  RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(APPEND problems "${program}: windres cannot read its resources: ${err}")
    continue()
  endif()
  if(NOT rc MATCHES "RT_GROUP_ICON")
    list(APPEND problems "${program} has no icon")
  endif()
  foreach(value "FileDescription\", \"${description}" "FileVersion\", \"${VERSION}"
                "ProductVersion\", \"${VERSION}" "ProductName\", \"Tavrin Assistant"
                "OriginalFilename\", \"${program}")
    string(FIND "${rc}" "VALUE \"${value}\"" at)
    if(at LESS 0)
      list(APPEND problems "${program}'s version resource lacks ${value}\"")
    endif()
  endforeach()
endforeach()

if(problems)
  string(REPLACE ";" "\n  " shown "${problems}")
  message(FATAL_ERROR "the zip is not complete:\n  ${shown}")
endif()
