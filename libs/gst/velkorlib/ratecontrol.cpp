#include "ratecontrol.h"
