#include "gstvelkorheaders.h"
