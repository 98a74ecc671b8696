# cmake -DKIND=endpoint|account -DVALUE=<value> -P check-setting.cmake: exits
# 0 when the build would take the value, 1 with the reason when not.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/BuildSettings.cmake)
set(value "${VALUE}")
if(KIND STREQUAL "endpoint")
  zibu_endpoint_problem("${value}" problem)
elseif(KIND STREQUAL "account")
  zibu_account_problem("${value}" problem normalized)
else()
  message(FATAL_ERROR "KIND must be endpoint or account")
endif()
if(problem)
  message(FATAL_ERROR "${problem}")
endif()
