# Places the built stand-alone house page beside the executable, where the
# house page export looks for it. Run with -DSOURCE=<built page> -DTARGET=<place>.
if(EXISTS "${SOURCE}")
  file(COPY_FILE "${SOURCE}" "${TARGET}" ONLY_IF_DIFFERENT)
else()
  message(WARNING "The house viewer page ${SOURCE} is not built (make page builds it); the house page export will say so.")
endif()
