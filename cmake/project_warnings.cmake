# The warning flags every target of the project builds with, as one interface
# target. Included by the project and by the picture painter's own build.
if(NOT TARGET project_warnings)
  add_library(project_warnings INTERFACE)
  target_compile_options(project_warnings INTERFACE
      $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Werror>)
  # GCC 12 flags std::string concatenation falsely under -Wrestrict (its bug
  # 105329): for the targets that build much text, as the panel does.
  add_library(no_false_restrict_warning INTERFACE)
  target_compile_options(no_false_restrict_warning INTERFACE
      $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
endif()
