# Writes OUTPUT, a C++ file that holds the page: PAGE_DIR/page.html with
# page.css and page.js put in place of its two markers, so the page the
# server sends is one file that needs nothing from elsewhere. Run when CMake
# configures: cmake -DPAGE_DIR=DIR -DOUTPUT=FILE -P embed_page.cmake; OUTPUT is
# written only when it changes, so that nothing is rebuilt for nothing.
file(READ ${PAGE_DIR}/page.html html)
file(READ ${PAGE_DIR}/page.css css)
file(READ ${PAGE_DIR}/page.js js)
foreach(part IN ITEMS "style;/*page.css*/;css" "script;/*page.js*/;js")
  list(GET part 0 element)
  list(GET part 1 marker)
  list(GET part 2 name)
  string(FIND "${${name}}" "</${element}" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "page.${name} holds </${element}, which would end it inside the page")
  endif()
  string(FIND "${html}" "<${element}>${marker}</${element}>" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "page.html has no <${element}>${marker}</${element}> to put page.${name} in")
  endif()
  string(REPLACE "<${element}>${marker}</${element}>" "<${element}>\n${${name}}</${element}>" html
                 "${html}")
endforeach()
file(WRITE ${OUTPUT}.html "${html}")
file(READ ${OUTPUT}.html bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
string(REGEX REPLACE "(('[^']*',){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.new
     "// Made by embed_page.cmake from page/page.html, page.css and page.js.\n"
     "#include \"panel/web/web_page.h\"\n\n"
     "namespace web {\n\nextern const char PAGE[] = {\n${bytes}};\n"
     "extern const std::size_t PAGE_SIZE = sizeof PAGE;\n\n}  // namespace web\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
