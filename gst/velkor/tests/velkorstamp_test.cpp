// velkorstamp placeholder while the JPEG encoder tests settle.
#include <gtest/gtest.h>
