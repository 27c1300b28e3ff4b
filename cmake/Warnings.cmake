# Warnings are errors for Halyard's own code (not for the libraries it includes).
function(halyard_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Werror)
endfunction()
