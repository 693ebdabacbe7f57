#include "gstvelkormask.h"
