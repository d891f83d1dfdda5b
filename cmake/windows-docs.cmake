# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows package's doc folder, made in the build folder's doc-windows/
# and installed as doc\:
#
#   guide.html, README.html, fault-matrix.html   the documents as pages
#                                                (cmake/docs_html.py), the
#                                                same pages wherever the
#                                                build runs
#   guide.md, README.md, fault-matrix.md         their sources
#   images\*.png                                 the pictures the pages show
#   man\*.txt                                    the manual pages as text
#   examples\caltrim.ini                         the example station settings
#                                                in their Windows form
#   NOTICE.txt, LICENSE.txt                      the licences
#
# Every text file with CR LF line ends (cmake/windows_text.py), as Windows'
# own editors expect. The pages link to one another, to the manual pages and
# to the pictures by their places in doc\.
#
# caltrim_windows_text(SOURCE DESTINATION) adds a text file of the build or
# the tree to the folder (DESTINATION relative to doc\), with CR LF.

# A Python with Python-Markdown: Debian's (python3-markdown, which
# scripts/deps.sh installs), else the one CMake found.
set(caltrim_docs_candidates /usr/bin/python3)
if(Python3_EXECUTABLE)
  list(APPEND caltrim_docs_candidates ${Python3_EXECUTABLE})
endif()
find_program(caltrim_python_on_path NAMES python3 python)
if(caltrim_python_on_path)
  list(APPEND caltrim_docs_candidates ${caltrim_python_on_path})
endif()
if(NOT CALTRIM_DOCS_PYTHON)
  foreach(candidate IN LISTS caltrim_docs_candidates)
    if(EXISTS ${candidate})
      execute_process(COMMAND ${candidate} -c "import markdown" RESULT_VARIABLE failed
                      OUTPUT_QUIET ERROR_QUIET)
      if(NOT failed)
        set(CALTRIM_DOCS_PYTHON ${candidate} CACHE FILEPATH
            "The Python that renders the documentation (with Python-Markdown)")
        break()
      endif()
    endif()
  endforeach()
endif()
if(NOT CALTRIM_DOCS_PYTHON)
  message(FATAL_ERROR "The documentation pages need Python-Markdown: run scripts/deps.sh "
                      "(Debian's python3-markdown), or name a Python that has it with "
                      "-DCALTRIM_DOCS_PYTHON=<python>")
endif()

set(caltrim_doc_folder ${CMAKE_BINARY_DIR}/doc-windows)
set(caltrim_windows_text ${CMAKE_CURRENT_LIST_DIR}/windows_text.py)
add_custom_target(windows_docs ALL)

function(caltrim_windows_text source destination)
  set(output ${caltrim_doc_folder}/${destination})
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CALTRIM_DOCS_PYTHON} ${caltrim_windows_text} crlf ${source} ${output}
                     DEPENDS ${source} ${caltrim_windows_text} VERBATIM)
  target_sources(windows_docs PRIVATE ${output})
  get_filename_component(folder ${destination} DIRECTORY)
  install(FILES ${output} DESTINATION doc/${folder})
endfunction()

# The documents and the places of the files they link to.
set(caltrim_documents README.md docs/guide.md docs/fault-matrix.md)
set(caltrim_doc_places --map README.md=README.html --map docs/guide.md=guide.html
                       --map docs/fault-matrix.md=fault-matrix.html
                       --map docs/examples/caltrim.ini=examples/caltrim.ini
                       --map LICENSE=LICENSE.txt)
file(GLOB caltrim_pictures CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/images/*.png)
set(caltrim_picture_copies)
foreach(picture IN LISTS caltrim_pictures)
  get_filename_component(name ${picture} NAME)
  list(APPEND caltrim_doc_places --map docs/images/${name}=images/${name})
  # Beside the pages in the build folder too, so that they can be looked at
  # there.
  add_custom_command(OUTPUT ${caltrim_doc_folder}/images/${name}
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${picture}
                             ${caltrim_doc_folder}/images/${name}
                     DEPENDS ${picture} VERBATIM)
  list(APPEND caltrim_picture_copies ${caltrim_doc_folder}/images/${name})
  install(FILES ${picture} DESTINATION doc/images)
endforeach()
# The manual pages the package holds (CALTRIM_WINDOWS_MAN_PAGES, their
# sources' paths in the tree).
foreach(source IN LISTS CALTRIM_WINDOWS_MAN_PAGES)
  file(RELATIVE_PATH in_tree ${CMAKE_SOURCE_DIR} ${source})
  get_filename_component(page ${source} NAME)
  string(REGEX REPLACE "\\.scd$" "" page ${page})
  list(APPEND caltrim_doc_places --map ${in_tree}=man/${page}.txt)
endforeach()

set(caltrim_pages)
set(caltrim_page_arguments)
set(caltrim_document_files)
foreach(document IN LISTS caltrim_documents)
  list(APPEND caltrim_document_files ${CMAKE_SOURCE_DIR}/${document})
  get_filename_component(name ${document} NAME_WE)
  list(APPEND caltrim_pages ${caltrim_doc_folder}/${name}.html)
  list(APPEND caltrim_page_arguments --page ${document})
  caltrim_windows_text(${CMAKE_SOURCE_DIR}/${document} ${name}.md)
endforeach()
add_custom_command(
  OUTPUT ${caltrim_pages}
  COMMAND ${CALTRIM_DOCS_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/docs_html.py --root ${CMAKE_SOURCE_DIR}
          --out-dir ${caltrim_doc_folder} ${caltrim_doc_places} ${caltrim_page_arguments} --crlf
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/docs_html.py ${caltrim_document_files}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "The documentation as HTML pages" VERBATIM)
target_sources(windows_docs PRIVATE ${caltrim_pages} ${caltrim_picture_copies})
install(FILES ${caltrim_pages} DESTINATION doc)

# The example station settings, in their Windows form.
add_custom_command(
  OUTPUT ${caltrim_doc_folder}/examples/caltrim.ini
  COMMAND ${CALTRIM_DOCS_PYTHON} ${caltrim_windows_text} settings
          ${CMAKE_SOURCE_DIR}/docs/examples/caltrim.ini ${caltrim_doc_folder}/examples/caltrim.ini
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/examples/caltrim.ini ${caltrim_windows_text}
  COMMENT "The example station settings for Windows" VERBATIM)
target_sources(windows_docs PRIVATE ${caltrim_doc_folder}/examples/caltrim.ini)
install(FILES ${caltrim_doc_folder}/examples/caltrim.ini DESTINATION doc/examples)
