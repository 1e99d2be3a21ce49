# The hardening Debian builds its packages with (dpkg-buildflags,
# hardening=+all): position-independent programs, stack protector, checked
# libc copies (_FORTIFY_SOURCE, which needs an optimizing build), read-only
# relocations resolved at start-up.
include(CheckPIESupported)
check_pie_supported()

# The sanitizer builds do without the rest: their run-time checks and
# interceptors cover the same faults, and fortified libc calls would hide
# accesses from them.
if(TAVRIN_SANITIZE OR TAVRIN_TSAN)
  return()
endif()
add_compile_options(-fstack-protector-strong -Werror=format-security
                    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)
