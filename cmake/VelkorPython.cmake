# SPDX-License-Identifier: LGPL-2.1-or-later
# VELKOR_PYTHON3: a Python 3 that has PyGObject with GStreamer's overrides
# (python3-gi, gir1.2-gstreamer-1.0, python3-gst-1.0), for the tests that run
# Python against the plugin; empty when there is none.  Debian's interpreter
# comes first: Debian's packages serve it, not a pyenv or virtualenv one.
set(VELKOR_PYTHON3 "")
set(velkor_python_check
  "import gi; gi.require_version('Gst', '1.0'); from gi.repository import Gst; Gst.ValueArray")
foreach(python /usr/bin/python3 python3)
  find_program(VELKOR_PYTHON3_CANDIDATE ${python})
  if(VELKOR_PYTHON3_CANDIDATE)
    execute_process(COMMAND ${VELKOR_PYTHON3_CANDIDATE} -c "${velkor_python_check}"
      RESULT_VARIABLE python_gst_result OUTPUT_QUIET ERROR_QUIET)
    if(python_gst_result EQUAL 0)
      set(VELKOR_PYTHON3 ${VELKOR_PYTHON3_CANDIDATE})
      break()
    endif()
  endif()
  unset(VELKOR_PYTHON3_CANDIDATE CACHE)
endforeach()
if(NOT VELKOR_PYTHON3)
  message(STATUS "Python tests: left out (no python3 with python3-gi and python3-gst-1.0)")
endif()
