# Checks of the build settings that the program checks again when it runs,
# with the same rules, so that a build never carries a value the program
# would refuse. Usable from a project and from a script (cmake -P).

# Sets <out> to "" when <text> is an endpoint the program takes: "https://"
# and a host (a name or IPv4 address of letters, digits, "." and "-", or a
# bracketed IPv6 address), an optional ":port" of 1 to 65535 in at most five
# digits, and at most one "/" at the end. Else <out> says what is wrong.
function(zibu_endpoint_problem text out)
  set(problem "")
  set(rest "")
  if(NOT text MATCHES "^https://")
    set(problem "it must begin with https://")
  else()
    string(SUBSTRING "${text}" 8 -1 rest)
    string(REGEX REPLACE "/$" "" rest "${rest}")
    set(host_ok FALSE)
    set(colon "")
    if(rest MATCHES "^\\[[0-9A-Fa-f:.]+\\](:[0-9]*)?$")
      set(host_ok TRUE)
      set(colon "${CMAKE_MATCH_1}")
    elseif(rest MATCHES "^[A-Za-z0-9.-]+(:[0-9]*)?$")
      set(host_ok TRUE)
      set(colon "${CMAKE_MATCH_1}")
    endif()
    if(host_ok)
      if(NOT colon STREQUAL "")
        string(SUBSTRING "${colon}" 1 -1 port)
        string(LENGTH "${port}" digits)
        if(digits EQUAL 0 OR digits GREATER 5 OR port LESS 1 OR port GREATER 65535)
          set(problem "the port must be a number from 1 to 65535")
        endif()
      endif()
    else()
      set(problem "it must be https://host or https://host:port, with no path, user or query")
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Sets <out> to "" when <text> is an account number the program takes: 1 to 19
# digits, not 0, at most 9223372036854775807; <normalized> then holds it
# without leading zeros. Else <out> says what is wrong.
function(zibu_account_problem text out normalized)
  set(problem "")
  set(digits "")
  string(LENGTH "${text}" length)
  if(NOT text MATCHES "^[0-9]+$")
    set(problem "it must be a positive account number (digits only)")
  elseif(length GREATER 19)
    set(problem "it must have at most 19 digits")
  else()
    string(REGEX REPLACE "^0+" "" digits "${text}")
    string(LENGTH "${digits}" significant)
    if(significant EQUAL 0)
      set(problem "it must not be 0")
    elseif(significant EQUAL 19 AND digits STRGREATER "9223372036854775807")
      set(problem "it must be at most 9223372036854775807")
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
  set(${normalized} "${digits}" PARENT_SCOPE)
endfunction()
