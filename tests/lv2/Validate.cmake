# Runs lv2_validate over the bundle's Turtle files and fails on any error or warning.
file(GLOB files ${BUNDLE}/*.ttl)
execute_process(COMMAND ${VALIDATOR} ${files}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
message("${output}")
if(NOT result EQUAL 0 OR output MATCHES "(^|\n)(error|warning)" OR NOT output MATCHES "Found 0 errors")
    message(FATAL_ERROR "lv2_validate found problems in ${BUNDLE}")
endif()
