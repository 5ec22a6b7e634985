# The warnings every target of ours is built with, in the main build and the
# fuzzing build alike. GAPWARDEN_WERROR turns them into errors: the test
# build (scripts/test) sets it, so a warning cannot creep in.
option(GAPWARDEN_WERROR "Treat the warnings of our own code as errors" OFF)

set(GAPWARDEN_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
if(GAPWARDEN_WERROR)
  list(APPEND GAPWARDEN_WARNING_FLAGS -Werror)
endif()

# Warnings are set per target on our own code only.
function(gapwarden_warnings target)
  target_compile_options(${target} PRIVATE ${GAPWARDEN_WARNING_FLAGS})
endfunction()
