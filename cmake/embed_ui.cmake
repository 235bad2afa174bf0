# Joins the page sources into one HTML document and writes it as a C++ source file.
#   ui/index.html    the markup; it holds /*__STYLES__*/ inside its one <style> element and
#                    /*__SCRIPTS__*/ inside its one <script> element
#   ui/css/*.css     joined in file-name order into the <style>
#   ui/src/main.js   the ES module the page starts from: esbuild bundles it and everything it
#                    imports into one classic script (one function run at once, not minified)
#                    for the <script>
#   __APP_VERSION__  anywhere in them: the project version
# Usage: cmake -DUI_DIR=... -DOUT_CPP=... -DAPP_VERSION=... -DESBUILD=... -P embed_ui.cmake
# (tests/ui/lib/build-page.js runs esbuild with the same arguments, UI_DIR as working directory.)
if(NOT APP_VERSION)
  message(FATAL_ERROR "embed_ui.cmake needs -DAPP_VERSION")
endif()
if(NOT ESBUILD)
  message(FATAL_ERROR "embed_ui.cmake needs -DESBUILD (Debian package esbuild: scripts/deps.sh build)")
endif()
file(READ "${UI_DIR}/index.html" page)
file(GLOB css_files "${UI_DIR}/css/*.css")
list(SORT css_files)
set(styles "")
foreach(f IN LISTS css_files)
  file(READ "${f}" part)
  string(APPEND styles "${part}\n")
endforeach()
# The bundle is wrapped in a plain function expression rather than esbuild's IIFE format: Chromium
# compiles and runs an arrow-function IIFE of this size about twice as long.
execute_process(
  COMMAND "${ESBUILD}" src/main.js --bundle --format=esm --charset=utf8 --log-level=warning
          "--banner:js=(function () {\n\"use strict\";" "--footer:js=})();"
  WORKING_DIRECTORY "${UI_DIR}"
  OUTPUT_VARIABLE scripts
  ERROR_VARIABLE esbuild_errors
  RESULT_VARIABLE esbuild_result)
if(NOT esbuild_result EQUAL 0 OR NOT esbuild_errors STREQUAL "")
  message(FATAL_ERROR "esbuild could not bundle ui/src/main.js:\n${esbuild_errors}")
endif()
string(REPLACE "/*__STYLES__*/" "${styles}" page "${page}")
string(REPLACE "/*__SCRIPTS__*/" "${scripts}" page "${page}")
string(REPLACE "__APP_VERSION__" "${APP_VERSION}" page "${page}")

# The page's Content-Security-Policy allows its one inline script by its SHA-256 (base64), so
# the script's text must be the same in every run: the session token is filled in elsewhere.
function(base64_of_hex hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" hex_len)
  set(result "")
  set(pos 0)
  while(pos LESS hex_len)
    # Three bytes give four characters; a short last group is padded with zero bytes and
    # its characters past the data become "=".
    string(SUBSTRING "${hex}000000" ${pos} 6 group)
    math(EXPR left "${hex_len} - ${pos}")
    math(EXPR bits "0x${group}")
    set(chars "")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${bits} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 char)
      string(APPEND chars "${char}")
    endforeach()
    if(left EQUAL 4)
      string(SUBSTRING "${chars}" 0 3 chars)
      string(APPEND chars "=")
    elseif(left EQUAL 2)
      string(SUBSTRING "${chars}" 0 2 chars)
      string(APPEND chars "==")
    endif()
    string(APPEND result "${chars}")
    math(EXPR pos "${pos} + 6")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

string(FIND "${page}" "<script>" script_open)
string(FIND "${page}" "</script" script_close)
string(FIND "${page}" "</script" script_close_last REVERSE)
if(script_open EQUAL -1 OR script_close EQUAL -1 OR NOT script_close EQUAL script_close_last)
  message(FATAL_ERROR "the page must hold one <script> element, and its sources no \"</script\"")
endif()
math(EXPR script_start "${script_open} + 8")
math(EXPR script_len "${script_close} - ${script_start}")
string(SUBSTRING "${page}" ${script_start} ${script_len} script_text)
foreach(bad "__SESSION_TOKEN__" "<!--" "\r")
  string(FIND "${script_text}" "${bad}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "the page's script holds the token placeholder, \"<!--\" or a carriage return: its hash would not match what the browser reads")
  endif()
endforeach()
string(SHA256 script_hex "${script_text}")
base64_of_hex("${script_hex}" script_sha256)
string(REPLACE "__SCRIPT_SHA256__" "${script_sha256}" page "${page}")
string(FIND "${page}" ")TARMEL_PAGE\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "page sources contain the raw-string delimiter )TARMEL_PAGE\"")
endif()
# Raw string literals are split into pieces so no single literal grows past compiler limits.
set(body "")
string(LENGTH "${page}" len)
set(pos 0)
while(pos LESS len)
  string(SUBSTRING "${page}" ${pos} 16000 chunk)
  string(APPEND body "R\"TARMEL_PAGE(${chunk})TARMEL_PAGE\"\n")
  math(EXPR pos "${pos} + 16000")
endwhile()
file(WRITE "${OUT_CPP}.tmp"
"// Generated from ui/ at build time. Do not edit.\n#include \"tarmel_page.hpp\"\n\nnamespace tarmel::page {\nconst std::string_view kPageHtml =\n${body};\n}  // namespace tarmel::page\n")
file(COPY_FILE "${OUT_CPP}.tmp" "${OUT_CPP}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT_CPP}.tmp")
