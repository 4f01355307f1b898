# Joins the page's sources into the one document the program serves: each
# line "@@include NAME@@" of markup.html is replaced by the file NAME beside
# it. Run as: cmake -DPAGE_DIR=<assets/page> -DOUT=<file> -P JoinPage.cmake
file(READ "${PAGE_DIR}/markup.html" page)
string(REGEX MATCHALL "@@include [A-Za-z0-9_.-]+@@\n" markers "${page}")
foreach(marker IN LISTS markers)
  string(REGEX REPLACE "@@include ([A-Za-z0-9_.-]+)@@\n" "\\1" name "${marker}")
  file(READ "${PAGE_DIR}/${name}" piece)
  string(REPLACE "${marker}" "${piece}" page "${page}")
endforeach()
if(page MATCHES "@@include")
  message(FATAL_ERROR "markup.html names a piece that is not joined")
endif()
file(WRITE "${OUT}.tmp" "${page}")
file(RENAME "${OUT}.tmp" "${OUT}")
