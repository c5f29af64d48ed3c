# The archive writer and the collection with what they call, linked with the
# in-memory file services (tests/fake/) in place of the POSIX back end's
# file services. Linux only: the fake follows the POSIX back end's naming
# rules (posix/name_rules.cpp) and name conversion, linked here, not copied.
if(NOT TARGET quillfort_fake_core)
  add_library(quillfort_fake_core STATIC
    ${PROJECT_SOURCE_DIR}/src/archive/archive_name.cpp
    ${PROJECT_SOURCE_DIR}/src/archive/archive_writer.cpp
    ${PROJECT_SOURCE_DIR}/src/archive/source_list.cpp
    ${PROJECT_SOURCE_DIR}/src/run/path_helpers.cpp
    ${PROJECT_SOURCE_DIR}/src/run/source_collection.cpp
    ${PROJECT_SOURCE_DIR}/src/run/source_selection.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/text_rules.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/posix/entry_names.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/posix/name_rules.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/posix/native_text.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/posix/text_case.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fake_files.cpp)
  target_include_directories(quillfort_fake_core PUBLIC
    ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(quillfort_fake_core PUBLIC ${ARCHIVE_LIBRARY})
endif()
